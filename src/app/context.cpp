/*
 * Translates the application context into the options the framework starts with. The context is
 * taken by value and ends with start_options, so what the callbacks need later is copied or moved
 * into them.
 */
#include "app/context.h"

#include <memory>

#include "framework/embedded_assets.h"

namespace qv {
namespace {

// Walks "deep-link", "desktop", "schemes" and returns an empty list as soon as a level is absent
// or of the wrong type. Entries that are not strings are skipped.
std::vector<std::string> deep_link_schemes(const nlohmann::json& services) {
  std::vector<std::string> out;
  const auto deep_link = services.find("deep-link");
  if (deep_link == services.end() || !deep_link->is_object()) return out;
  const auto desktop = deep_link->find("desktop");
  if (desktop == deep_link->end() || !desktop->is_object()) return out;
  const auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array()) return out;
  for (const auto& s : *schemes) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

fw::StartOptions start_options(AppContext context) {
  fw::StartOptions out;
  out.product_name = context.config.product_name;
  out.identifier = context.config.identifier;
  for (const WindowConfig& w : context.config.windows) {
    // A window configured with `create` off is left out of the start options.
    if (w.create) out.windows.push_back(w);
  }
  const WindowIcon& icon = context.default_window_icon;
  out.default_icon.width = icon.width;
  out.default_icon.height = icon.height;
  // Copies the pixels, so the options do not depend on the span.
  out.default_icon.pixels.assign(icon.rgba.begin(), icon.rgba.end());
  // The lambda holds its own asset table because `context` is gone by the time a page is
  // requested.
  out.resolve_asset = [assets = context.assets](std::string_view path) {
    auto response = resolve_app_request(assets, path);
    // The error value is used as the response status, with an empty body.
    if (!response) return fw::AssetResponse{response.error(), "text/plain", ""};
    return fw::AssetResponse{200, std::string(response->content_type), std::move(response->body)};
  };
  // Shared ownership lets copies of the callback use one capability set and keeps it alive as long
  // as any of them exists.
  auto capabilities = std::make_shared<const CapabilitySet>(std::move(context.capabilities));
  out.allowed = [capabilities](std::string_view command, const fw::Caller& caller) {
    return capabilities->allows(command, caller);
  };
  out.deep_link_schemes = deep_link_schemes(context.config.services);
  // The overlay is opened in a hurry.
  out.warm_pages = {"overlay.html"};
  out.warm_window_page = "overlay.html?backdrop";
  return out;
}

std::expected<fw::StartOptions, std::string> build_start_options() {
  auto context = generated_context(EMBEDDED_ASSETS);
  if (!context) return std::unexpected(context.error());
  return start_options(std::move(*context));
}

}  // namespace qv
