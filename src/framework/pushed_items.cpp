/*
 * Copies a batch into an anonymous memory file, seals it and sends its descriptor to the page with
 * the length as parameter. The result covers the steps up to the send; delivery is not waited for.
 */
#include "framework/pushed_items.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "framework/page_extension/pushed_items.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

bool send_items_as_data(WebKitWebView* view, std::string_view batch) {
  UniqueFd file(memfd_create(std::string(kPushedItems).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // An empty batch is refused here, as a mapping of zero length would fail.
  if (!file || batch.empty() || ftruncate(file.get(), static_cast<off_t>(batch.size())) != 0)
    return false;
  void* data = mmap(nullptr, batch.size(), PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) return false;
  std::memcpy(data, batch.data(), batch.size());
  // Unmapped before sealing: the kernel refuses F_SEAL_WRITE while a writable shared mapping
  // exists.
  munmap(data, batch.size());
  // Sealed, the page's process reads exactly what was written, however long
  // the file stays open.
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return false;
  GObjectPtr<GUnixFDList> files(g_unix_fd_list_new());
  // The list duplicates the descriptor, so ours may close on return.
  if (g_unix_fd_list_append(files.get(), file.get(), nullptr) < 0) return false;
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      std::string(kPushedItems).c_str(), g_variant_new("(t)", static_cast<guint64>(batch.size())),
      files.get());
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace qv::fw
