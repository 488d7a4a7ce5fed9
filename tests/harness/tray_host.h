#pragma once

// A stand-in for a desktop panel: the StatusNotifierWatcher on the private
// session bus with which tray icons register, and the calls a panel makes to
// read an icon's menu and choose an item.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct TrayIconRef {
  std::string bus_name;
  std::string object_path;
};

struct TrayMenuItem {
  int32_t id = 0;
  std::string label;
};

class TrayHost {
 public:
  explicit TrayHost(const std::string& bus_address);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The icons that registered, oldest first; waits for at least `count`.
  std::vector<TrayIconRef> wait_for_icons(size_t count, std::chrono::milliseconds timeout);
  std::vector<TrayMenuItem> menu(const TrayIconRef& icon);
  // A property of org.kde.StatusNotifierItem as text ("" when missing).
  std::string property(const TrayIconRef& icon, const std::string& name);
  void click(const TrayIconRef& icon, int32_t item_id);
  // Chooses the item labelled `label`; false when there is none.
  bool choose(const TrayIconRef& icon, const std::string& label);

 private:
  void serve();
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*,
                        const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer self);

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<TrayIconRef> icons_;
};

}  // namespace qv::test
