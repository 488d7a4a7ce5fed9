/*
 * Fills in the configuration the framework starts from: one window labelled "main", an icon drawn
 * in code, and two callbacks that answer page requests and decide which framework commands a
 * window may call.
 */
#include "lib/context.h"

#include "base/data_folder.h"

namespace qv {
namespace {

// SEAM(pages): the embedded pages and their resolver replace this page.
constexpr std::string_view kPlaceholderIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head>"
    "<body><p>Quorvane</p></body></html>";

// The path is ignored, so every request gets the same page with status 200.
fw::AssetResponse placeholder_asset(std::string_view) {
  return fw::AssetResponse{200, "text/html", std::string(kPlaceholderIndex)};
}

// SEAM(pages): the capability table replaces this decision.
bool placeholder_allowed(std::string_view command, std::string_view label) {
  // The bar is part of the prefix, so a plugin whose name merely begins with "event" does not
  // match.
  const bool core = command.starts_with("plugin:event|");
  if (label == "main") return core || command == "plugin:dialog|open";
  if (label == "overlay") return core;
  return false;
}

// SEAM(pages): the configuration's icon replaces this one.
fw::RgbaImage placeholder_icon() {
  // 16 x 16 pixels of four bytes make 1024 bytes, reserved once and filled in 256 rounds.
  fw::RgbaImage icon{16, 16, {}};
  icon.pixels.reserve(16 * 16 * 4);
  for (int i = 0; i < 16 * 16; ++i) icon.pixels.insert(icon.pixels.end(), {99, 102, 241, 255});
  return icon;
}

}  // namespace

fw::AppConfig generated_context() {
  fw::AppConfig config;
  config.identifier = std::string(kAppIdentifier);
  fw::WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Quorvane";
  main.width = 400;
  main.height = 590;
  config.windows.push_back(main);
  config.default_icon = placeholder_icon();
  config.resolve_asset = placeholder_asset;
  config.allowed = placeholder_allowed;
  config.deep_link_schemes = {"quorvane"};
  return config;
}

}  // namespace qv
