/*
 * Moves each callable to the heap, where it outlives its caller until GLib has run it once and
 * freed it.
 */
#include "framework/main_thread.h"

#include <glib.h>

#include <memory>

namespace qv::fw {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  std::unique_ptr<Task> owned(static_cast<Task*>(data));
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto task = std::make_unique<Task>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
}

void post_to_main(std::function<void()> fn) {
  auto task = std::make_unique<Task>(std::move(fn));
  // Default priority, above the usual one for idle work, so that pending redraws do not hold the
  // task back.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
}

}  // namespace qv::fw
