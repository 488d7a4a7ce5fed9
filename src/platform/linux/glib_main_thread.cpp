#include "platform/main_thread.h"

#include <glib.h>

#include <memory>

namespace qv {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  std::unique_ptr<Task> owned(static_cast<Task*>(data));
}

gboolean end_tick(gpointer) {
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto task = std::make_unique<Task>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
}

void post_to_main(std::function<void()> fn) {
  auto task = std::make_unique<Task>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
}

bool serve_main_until(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& done) {
  GMainContext* context = g_main_context_default();
  // Owning the context makes g_main_context_invoke queue work from other
  // threads instead of running it on theirs.
  const bool owned = g_main_context_acquire(context);
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // One turn: runs what is ready, else waits for new work or the tick.
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(tick, &end_tick, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    finished = done();
  }
  if (owned) g_main_context_release(context);
  return finished;
}

}  // namespace qv
