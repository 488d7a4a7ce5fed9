/*
 * Hands a web address to the desktop's default handler, refusing other schemes before anything is
 * launched.
 */
#include "framework/url_opener.h"

#include <gio/gio.h>

#include "framework/app_origin.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

std::expected<void, std::string> open_in_browser(std::string_view url) {
  if (!is_web_url(url)) return std::unexpected(std::string("unsupported scheme"));
  // GLib needs a terminated string, which a view doesn't guarantee.
  const std::string text(url);
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out()))
    return std::unexpected(std::string(error.message()));
  return {};
}

}  // namespace qv::fw
