#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/url_opener.h"

namespace qv {

namespace {

class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) const override {
    const std::string uri(url);
    GErrorOut error;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
    return std::unexpected(error ? std::string(error.message()) : std::string("unknown failure"));
  }
};

}  // namespace

const UrlOpener& url_opener() {
  static const GioUrlOpener opener;
  return opener;
}

}  // namespace qv
