#include "framework/deep_links.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_folder.h"
#include "base/files.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

void DeepLinkService::subscribe(Listener listener) {
  listeners_.push_back(std::move(listener));
  if (!kept_.empty()) {
    std::vector<std::string> kept;
    kept.swap(kept_);
    deliver(std::move(kept));
  }
}

void DeepLinkService::deliver(std::vector<std::string> urls) {
  if (urls.empty()) return;
  if (listeners_.empty()) {
    kept_.insert(kept_.end(), urls.begin(), urls.end());
    return;
  }
  const std::string payload =
      nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A listener may subscribe another; iterate over a copy.
  auto listeners = listeners_;
  for (auto& listener : listeners) listener(payload);
}

std::vector<std::string> DeepLinkService::urls_in_args(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    for (const auto& scheme : schemes_) {
      if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') continue;
      bool same = true;
      for (size_t k = 0; k < scheme.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(arg[k])) !=
            std::tolower(static_cast<unsigned char>(scheme[k])))
          same = false;
      }
      if (same) {
        out.push_back(arg);
        break;
      }
    }
  }
  return out;
}

std::string quote_exec_argument(std::string_view argument) {
  // Inside quotes ", `, $ and \ take a backslash; then the string-value rule
  // doubles every backslash; % is written %%.
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string scheme_handler_file_name(std::string_view identifier) {
  return fmt::format("{}.url-handler.desktop", identifier);
}

std::string scheme_handler_entry(std::string_view name, std::string_view scheme,
                                 std::string_view identifier,
                                 const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment=URL:{} protocol\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      name, identifier, quote_exec_argument(executable.string()), scheme);
}

std::expected<void, std::string> DeepLinkService::register_scheme(
    std::string_view name, std::string_view scheme, std::string_view identifier,
    const std::filesystem::path& executable) {
  const auto data_dir = user_data_dir();
  if (!data_dir) return std::unexpected(std::string("no user data folder"));
  const auto folder = *data_dir / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  const auto file = folder / scheme_handler_file_name(identifier);
  if (auto written =
          write_file_atomic(file, scheme_handler_entry(name, scheme, identifier, executable), 0644);
      !written)
    return std::unexpected(
        fmt::format("cannot write {}: {}", file.string(), written.error().text()));

  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return std::unexpected(fmt::format("cannot load {}", file.string()));
  GErrorOut error;
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out()))
    return std::unexpected(std::string(error.message()));
  return {};
}

}  // namespace qv::fw
