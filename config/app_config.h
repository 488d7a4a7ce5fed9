#pragma once

// The fixed description of the program that the framework is started with:
// names, version, the main window, security settings, service configuration,
// package information and the default window icon. Compiled in; nothing of it
// is read at run time.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/window_options.h"
#include "framework/assets.h"
#include "framework/capabilities.h"

namespace qv {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
};

// An absolute URL with an authority: scheme://host[:port][path].
struct DevUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  static std::expected<DevUrl, std::string> parse(std::string_view text);
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A window of the configuration: the options the framework builds it with,
// and the configuration's own that the program keeps at their defaults. Every
// option but label, page, title and size holds the value the program expects
// by default.
struct WindowConfig : WindowOptions {
  bool create = true;
  bool focusable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool center = false;
  std::optional<LogicalSize> max_inner_size;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool incognito = false;
  bool browser_extensions_enabled = false;
  bool autofill = true;
  std::optional<std::string> theme;  // none: follows the system
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool disable_policy_rewriting = false;
  bool freeze_prototype = false;
  bool local_file_protocol = false;
  std::vector<std::string> local_file_scope;
  bool isolation_page = false;            // the plain bridge pattern
  std::vector<std::string> capabilities;  // none named: the compiled set applies whole
  std::vector<std::pair<std::string, std::string>> extra_headers;
  bool global_script_object = false;  // pages import the bridge modules instead
};

// Used only while building.
struct BuildConfig {
  DevUrl dev_url;
  std::string frontend_dist;  // relative to the configuration folder
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;  // the set-up step builds the only tray icon
  BuildConfig build;
  std::vector<std::string> packaging_icons;  // relative to the configuration folder
  nlohmann::json services;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
  std::string authors;
};

inline constexpr std::uint32_t kWindowIconSize = 16;

// 16 by 16 pixels, RGBA bytes, rows from the top.
struct WindowIcon {
  std::uint32_t width = kWindowIconSize;
  std::uint32_t height = kWindowIconSize;
  std::span<const std::uint8_t> rgba;
};

std::span<const std::uint8_t, kWindowIconSize * kWindowIconSize * 4> default_window_icon_rgba();

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  CapabilitySet capabilities;
  AssetTable assets;
};

// Assembles the configuration, the capability set and the given asset table.
// Reads no file, setting or environment value.
std::expected<AppContext, std::string> generated_context(AssetTable assets);

}  // namespace qv
