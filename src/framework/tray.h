#pragma once

// The notification-area icon with its menu (libayatana-appindicator).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgba_image.h"

namespace qv::fw {

struct TrayItem {
  std::string id;
  std::string text;
};

class Tray {
 public:
  // Writes the icon as a PNG into the user's private runtime folder (the
  // indicator takes icons by file), builds the menu and shows the icon.
  // `on_item` gets the id of the chosen item, on the main thread.
  static std::expected<std::unique_ptr<Tray>, std::string> create(
      std::string_view identifier, const RgbaImage& icon, std::vector<TrayItem> items,
      std::function<void(std::string_view)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::filesystem::path& icon_file() const { return icon_file_; }

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::filesystem::path icon_file_;
};

}  // namespace qv::fw
