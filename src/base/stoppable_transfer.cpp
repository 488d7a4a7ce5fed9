/*
 * Drives one curl transfer so that a stop request can break into it. A token that can never be
 * stopped takes the plain blocking call; otherwise the easy handle joins a temporary multi handle,
 * and a loop alternates transfer work with a poll that the stop callback wakes.
 */
#include "base/stoppable_transfer.h"

#include <memory>

namespace qv {
namespace {

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps the easy handle in the multi handle for the transfer's time.
class Added {
 public:
  Added(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    ok_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Added() {
    if (ok_) curl_multi_remove_handle(multi_, easy_);
  }
  Added(const Added&) = delete;
  Added& operator=(const Added&) = delete;
  bool ok() const { return ok_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool ok_ = false;
};

// The longest wait between looks at the transfer when nothing wakes it.
constexpr int kPollMilliseconds = 1000;

}  // namespace

CURLcode perform_until_stopped(CURL* handle, std::stop_token stop) {
  if (!stop.stop_possible()) return curl_easy_perform(handle);
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  const MultiHandle multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  // Declaration order matters: on return the callback goes first, then the easy handle leaves the
  // multi handle, and only then is that cleaned up.
  const Added added(multi.get(), handle);
  if (!added.ok()) return CURLE_FAILED_INIT;
  // curl_multi_wakeup may be called from any thread.
  const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
    // A wakeup sent just before this poll is not lost: it makes the poll return at once.
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK)
      return CURLE_FAILED_INIT;
    if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  }
  // The loop's codes concern the multi handle; the transfer's own result comes from its message.
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

}  // namespace qv
