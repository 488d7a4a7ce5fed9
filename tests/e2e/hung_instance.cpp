// A first instance that holds the program's name on the session bus and then
// never answers. Plain ("hung"): a GApplication whose main loop stops for good
// once it has registered. "stalls-hand-over": it still answers the question a
// second start asks first (the application's actions), from a thread of its
// own, but never takes the arguments. Prints "ready" once it holds the name.

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr char kInterfaces[] = R"(<node>
  <interface name='org.gtk.Actions'>
    <method name='DescribeAll'><arg type='a{s(bgav)}' direction='out'/></method>
  </interface>
  <interface name='org.gtk.Application'>
    <method name='CommandLine'>
      <arg type='o' direction='in'/><arg type='aay' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='out'/>
    </method>
  </interface>
</node>)";

void no_actions(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{s(bgav)})", nullptr));
}

void never_answer(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  g_object_ref(invocation);  // held for good: the call is never answered
}

int stall_hand_over(const std::string& id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  if (!bus || !node) return 2;
  std::string path = "/" + id;
  for (char& c : path) c = c == '.' ? '/' : c == '-' ? '_' : c;
  // The actions are served by a thread of their own; the application's
  // methods go to the main context, which nothing ever runs.
  static const GDBusInterfaceVTable actions = {no_actions, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable application = {never_answer, nullptr, nullptr, {}};
  GMainContext* served = g_main_context_new();
  std::thread([served] {
    for (;;) g_main_context_iteration(served, TRUE);
  }).detach();
  g_main_context_push_thread_default(served);
  g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &actions, nullptr,
                                    nullptr, nullptr);
  g_main_context_pop_thread_default(served);
  g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[1], &application, nullptr,
                                    nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", id.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  if (result != 1) return 3;  // the primary owner of the name, or nothing
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[2];
  if (mode == "stalls-hand-over") return stall_hand_over(argv[1]);
  GApplication* app = g_application_new(argv[1], G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!g_application_register(app, nullptr, nullptr) || g_application_get_is_remote(app)) return 3;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
