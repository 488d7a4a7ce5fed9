/*
 * Detects a first instance that holds its bus name without answering, and keeps a hand-over to it
 * from blocking this start for good. The probe asks the bus for an owner, then the owner itself;
 * the deadline runs on its own thread, sharing two flags with the caller under a mutex. The notice
 * is put together apart from the dialog that shows it.
 */
#include "framework/second_start.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {
namespace {

// The object GApplication exports for an application id: "/" and the id with
// "." as "/" and "-" as "_".
std::string object_path(const std::string& identifier) {
  // For example, "org.example.my-app" becomes "/org/example/my_app".
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

}  // namespace

FirstInstance probe_first_instance(const std::string& identifier,
                                   std::chrono::milliseconds patience) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return FirstInstance::kNone;
  // Each of the two calls below gets this time-out in full.
  const int timeout = static_cast<int>(patience.count());
  GVariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, nullptr));
  gboolean has_owner = FALSE;
  // A failed or timed-out question to the bus leaves FALSE, and so counts as no first instance.
  if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
  if (!has_owner) return FirstInstance::kNone;
  // The first instance answers this on its main loop, as it answers the
  // hand-over itself; a loop that is stuck leaves it unanswered.
  GErrorOut error;
  GVariantPtr actions(
      g_dbus_connection_call_sync(bus.get(), identifier.c_str(), object_path(identifier).c_str(),
                                  "org.gtk.Actions", "DescribeAll", nullptr, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, error.out()));
  // Only a time-out means a stuck loop. Another error, such as an unknown object, still came back
  // in time and counts as an answer.
  if (!actions && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return FirstInstance::kNotAnswering;
  return FirstInstance::kAnswering;
}

HandOverDeadline::HandOverDeadline(std::chrono::milliseconds patience, std::string line) {
  // The deadline is fixed here, in the constructor, so a slow thread start doesn't lengthen the
  // patience.
  thread_ = std::thread([this, deadline = std::chrono::steady_clock::now() + patience,
                         line = std::move(line)] {
    std::unique_lock lock(mutex_);
    // True means dismissed, even if that happened before the wait began; false means the patience
    // ran out.
    if (wake_.wait_until(lock, deadline, [this] { return dismissed_; })) return;
    expired_ = true;
    log_line(line);
    // The hand-over waits on the session bus: closed, it fails and the
    // main thread comes back to tell the user.
    if (GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); bus)
      g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    // The wait below releases the mutex, held since expiry, so that dismiss() and expired() on the
    // main thread can go on.
    constexpr auto kComeBack = std::chrono::seconds(2);
    if (wake_.wait_for(lock, kComeBack, [this] { return dismissed_; })) return;
    // Ends the process without running destructors or exit handlers, which could block on the
    // stuck main thread.
    std::_Exit(1);
  });
}

bool HandOverDeadline::expired() {
  std::lock_guard lock(mutex_);
  return expired_;
}

GiveUpNotice give_up_notice(std::string_view product_name, bool carried_link) {
  GiveUpNotice notice;
  notice.title = fmt::format("{} is not answering", product_name);
  notice.text = fmt::format("{0} is already running but does not answer, so this start gave up.",
                            product_name);
  if (carried_link)
    notice.text += fmt::format(
        "\n\nThe link it was opened with was not delivered: open it again once {0} "
        "answers, or once it has been ended.",
        product_name);
  return notice;
}

void show_give_up_notice(const GiveUpNotice& notice) {
  // The texts go through "%s" so that a percent sign in the product's name isn't read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", notice.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

HandOverDeadline::~HandOverDeadline() {
  // Must come before the join, which would otherwise sit out the patience and let the thread end
  // the process.
  dismiss();
  thread_.join();
}

void HandOverDeadline::dismiss() {
  {
    // Set under the mutex, so the change can't fall between the thread's check of the flag and its
    // sleep and be missed.
    std::lock_guard lock(mutex_);
    dismissed_ = true;
  }
  wake_.notify_all();
}

void release_name(GDBusConnection* bus, const std::string& identifier) {
  // How long the bus may take to let go of the name.
  constexpr int kTimeoutMs = 2000;
  // Waits for the bus's reply so that a start made afterwards finds the name free; a failure is
  // ignored.
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kTimeoutMs, nullptr, nullptr));
}

}  // namespace qv::fw
