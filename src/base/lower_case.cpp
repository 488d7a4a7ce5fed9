#include "base/lower_case.h"

#include <unicode/ucasemap.h>

#include <limits>
#include <memory>

namespace qv {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string to_lower_full(std::string_view text) {
  if (text.empty()) return {};
  // ICU counts in int32_t; longer texts are not something a window title or a
  // match text can be, but stay correct rather than truncate.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 3))
    return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian tailoring.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(text);

  const auto length = static_cast<int32_t>(text.size());
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t needed = ucasemap_utf8ToLower(
        map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(needed), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(needed));
    return out;
  }
  return std::string(text);
}

}  // namespace qv
