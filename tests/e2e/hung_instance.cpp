// A first instance that holds the program's name on the session bus and then
// never answers: its main loop stops for good after registering. Prints
// "ready" once it holds the name.

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GApplication* app = g_application_new(argv[1], G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error) || g_application_get_is_remote(app)) return 3;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
