#pragma once

#include <functional>

namespace qv::fw {

// Runs `fn` on the main thread's loop: at once when called there while the loop
// owns its context, else as soon as the loop gets to it. Everything that
// touches GTK from another thread goes through here.
void run_on_main(std::function<void()> fn);

// Queues `fn` for a later turn of the main loop, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace qv::fw
