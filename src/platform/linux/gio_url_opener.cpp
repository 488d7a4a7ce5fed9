#include "platform/linux/gio_url_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/descriptors.h"
#include "platform/linux/gobject_ptr.h"

namespace qv {

std::expected<void, std::string> GioUrlOpener::open(std::string_view url) const {
  const std::string uri(url);
  GErrorOut error;
  const GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  const GObjectPtr<GAppInfo> handler(scheme ? g_app_info_get_default_for_uri_scheme(scheme.get())
                                            : nullptr);
  if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
    // Started by us, the handler gets our standard streams and nothing else
    // of ours, whatever a library left open without close-on-exec.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    if (g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
            mark_above_standard_streams_close_on_exec, nullptr, nullptr, nullptr, error.out()))
      return {};
  } else if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    // No desktop entry of ours to start: the desktop's own way, or its reason why not.
    return {};
  }
  return std::unexpected(error ? std::string(error.message()) : std::string("unknown failure"));
}

}  // namespace qv
