#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/url_opener.h"

namespace qv {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) const override {
    const std::string uri(url);
    GError* raw_error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
    const std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (launched) return {};
    return std::unexpected(error ? std::string(error->message) : std::string("unknown failure"));
  }
};

}  // namespace

const UrlOpener& url_opener() {
  static const GioUrlOpener opener;
  return opener;
}

}  // namespace qv
