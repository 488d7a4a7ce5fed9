// The tests' private desktop (harness/desktop.h) for a shell: bench/x_session.sh
// starts the benchmarks' session with it, so that both start it one way.
//
//   desktop_session WIDTHxHEIGHT
//
// Once the desktop is up, prints the shell commands that point a shell at it
// and a last line "# ready"; holds it until SIGTERM, SIGINT or SIGHUP (or the
// end of its parent), then stops what it started and removes its home.

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "harness/desktop.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
  stop_requested = 1;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  char tail = 0;
  if (argc != 2 || std::sscanf(argv[1], "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 ||
      height <= 0) {
    std::fprintf(stderr, "usage: desktop_session WIDTHxHEIGHT\n");
    return 2;
  }
  // A stop asked for while the desktop starts waits until it is up, so that
  // nothing it started is left behind.
  struct sigaction action {};
  action.sa_handler = request_stop;
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  try {
    qv::test::Desktop desktop(qv::test::Desktop::Options{width, height, true});
    std::string script;
    for (const auto& [key, value] : desktop.own_env())
      script += "export " + key + "=" + shell_quoted(value) + "\n";
    script += "unset";
    for (const char* key : qv::test::Desktop::kHostOnly) script += std::string(" ") + key;
    script += "\n# ready\n";
    std::fputs(script.c_str(), stdout);
    std::fflush(stdout);

    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    while (!stop_requested) sigsuspend(&before);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "desktop_session: %s\n", error.what());
    return 1;
  }
  return 0;
}
