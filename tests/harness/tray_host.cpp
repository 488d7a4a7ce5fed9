/*
 * Plays the tray's watcher on a D-Bus bus and acts as the panel towards the icons. A thread runs a
 * GLib main loop on a context of its own, where registrations and property reads arrive, while the
 * test's thread makes blocking calls to the icons over the same connection. Both sides share
 * icons_, which mutex_ guards. A test first waits for icons and then passes the references it got
 * to the menu and property calls.
 */
#include "harness/tray_host.h"

#include <condition_variable>
#include <stdexcept>

#include "harness/desktop.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::test {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The constructor fills a copy, because the callbacks are private members of TrayHost and can't be
// named here.
const GDBusInterfaceVTable kVTable = {
    nullptr, nullptr, nullptr, {nullptr}};  // filled in the constructor

}  // namespace

TrayHost::TrayHost(const std::string& bus_address) {
  GError* error = nullptr;
  // The message bus flag makes GIO say Hello to the bus, which gives the connection its unique
  // name; without that the bus would route nothing for it.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    std::string message = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + message);
  }
  // The private bus may go away before the test process does, and that must not end the process.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex ready_mutex;
  bool ready = false;
  std::condition_variable ready_cv;
  thread_ = std::thread([&] {
    // GIO delivers an object's calls to the context that was the thread's default when the object
    // was registered. The push therefore has to come before the registration, and the loop below
    // runs this same context.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    GDBusInterfaceVTable vtable = kVTable;
    vtable.method_call = &TrayHost::on_method;
    vtable.get_property = &TrayHost::on_get_property;
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The name is requested after the object is registered, so a client that sees the name finds
    // the object there.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    {
      std::lock_guard lock(ready_mutex);
      ready = true;
    }
    ready_cv.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lock(ready_mutex);
  // Holds the constructor until the request for the name has been answered or has failed, so the
  // caller doesn't start an icon while it is still under way.
  ready_cv.wait(lock, [&] { return ready; });
}

TrayHost::~TrayHost() {
  // The thread works with the loop, the context and the connection, so it has to be gone before
  // they are released.
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Runs on the loop thread. A service of "/org/x" from sender ":1.7" is kept as {":1.7", "/org/x"},
// while a service of ":1.7" becomes {":1.7", "/StatusNotifierItem"}. An item that registers twice
// is listed twice. Registering a host changes nothing and just gets the empty reply.
void TrayHost::on_method(GDBusConnection* bus, const char* sender, const char*, const char*,
                         const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                         gpointer self) {
  auto* host = static_cast<TrayHost*>(self);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // The string is borrowed from params; ref makes its own copy before the call ends.
    g_variant_get(params, "(&s)", &service);
    TrayIconRef ref;
    // An item names itself by object path (on the sender's connection) or by bus name.
    if (service && service[0] == '/') {
      ref = {sender, service};
    } else {
      ref = {service ? service : sender, "/StatusNotifierItem"};
    }
    {
      std::lock_guard lock(host->mutex_);
      host->icons_.push_back(ref);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (ref.bus_name + ref.object_path).c_str()),
                                  nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers two properties by name and lets the rest fall through to the list of icons, which is the
// only other property the XML declares. Each entry joins name and path, as in
// ":1.7/StatusNotifierItem".
GVariant* TrayHost::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError**, gpointer self) {
  auto* host = static_cast<TrayHost*>(self);
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard lock(host->mutex_);
  for (const auto& icon : host->icons_)
    g_variant_builder_add(&builder, "s", (icon.bus_name + icon.object_path).c_str());
  return g_variant_builder_end(&builder);
}

// Copies the list under the lock at each poll. On a timeout the result is the last copy, so it may
// hold fewer than `count` icons and the caller has to check its size.
std::vector<TrayIconRef> TrayHost::wait_for_icons(size_t count, std::chrono::milliseconds timeout) {
  std::vector<TrayIconRef> out;
  wait_for(timeout, [&] {
    std::lock_guard lock(mutex_);
    out = icons_;
    return out.size() >= count;
  });
  return out;
}

// Strings and object paths come back as they are, other types in GVariant's text form, so a
// boolean reads "true". A failed call and an empty string both give "".
std::string TrayHost::property(const TrayIconRef& icon, const std::string& name) {
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus_, icon.bus_name.c_str(), icon.object_path.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return "";
  // Unpacking "v" hands over a new reference, which `value` then releases.
  GVariant* raw_value = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_value);
  const GVariantPtr value(raw_value);
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value.get(), nullptr);
  return GCharPtr(g_variant_print(value.get(), FALSE)).get();
}

// Reads only the direct children of the menu's root, so entries inside submenus are not in the
// result. An item without a label, as separators usually are, stays in the list with an empty one.
std::vector<TrayMenuItem> TrayHost::menu(const TrayIconRef& icon) {
  std::vector<TrayMenuItem> out;
  const std::string path = property(icon, "Menu");
  if (path.empty()) return out;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus_, icon.bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return out;
  const GVariantPtr layout(g_variant_get_child_value(reply.get(), 1));  // (ia{sv}av)
  const GVariantPtr children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    // The children form an array of variants, so each has to be unboxed before its id and
    // properties can be read.
    const GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    const GVariantPtr child(g_variant_get_variant(boxed.get()));
    TrayMenuItem item;
    const GVariantPtr id(g_variant_get_child_value(child.get(), 0));
    item.id = g_variant_get_int32(id.get());
    const GVariantPtr props(g_variant_get_child_value(child.get(), 1));
    const char* label = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &label) && label) item.label = label;
    out.push_back(item);
  }
  return out;
}

// The reply is dropped, so a caller learns whether the click worked from what the program does
// next.
void TrayHost::click(const TrayIconRef& icon, int32_t item_id) {
  const std::string path = property(icon, "Menu");
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus_, icon.bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", item_id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

// Reads the menu anew, so the id belongs to the current layout. The label must match exactly,
// including any mnemonic underscore, and the first match wins.
bool TrayHost::choose(const TrayIconRef& icon, const std::string& label) {
  for (const auto& item : menu(icon)) {
    if (item.label == label) {
      click(icon, item.id);
      return true;
    }
  }
  return false;
}

}  // namespace qv::test
