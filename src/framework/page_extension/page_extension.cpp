// Loaded by the web process: lets a page read the frozen screen its window
// shares with it in place, rather than have it copied through messages (about
// a second a picture at 4K, and memory the web process kept); hands a page
// large batches of the bridge's pushed items as text, not as scripts; and
// lets a page that has let go of much have its script memory collected.

#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "framework/app_origin.h"
#include "framework/page_extension/page_memory.h"
#include "framework/page_extension/pushed_items.h"
#include "framework/page_extension/shared_picture.h"

namespace {

// A picture mapped from its window's memory file, unmapped with its holder.
class Mapping {
 public:
  Mapping(void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { munmap(const_cast<uint8_t*>(data_), size_); }

  bool read(std::span<uint8_t> out, double offset) const {
    return qv::fw::read_picture({data_, size_}, out, offset);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

using MappingPtr = std::unique_ptr<Mapping>;

constexpr char kSlotKey[] = "qv-shared-picture";

// The page's picture, if it has one; unmapped when the page goes or gets
// another.
MappingPtr& slot_of(WebKitWebPage* page) {
  auto* slot = static_cast<MappingPtr*>(g_object_get_data(G_OBJECT(page), kSlotKey));
  if (slot) return *slot;
  slot = new MappingPtr;
  g_object_set_data_full(G_OBJECT(page), kSlotKey, slot,
                         [](gpointer held) { delete static_cast<MappingPtr*>(held); });
  return *slot;
}

// The first `size` bytes of the message's file, read-only; MAP_FAILED when it
// has none, or a file shorter than it claims, which would fault on the first
// read past its end.
void* map_message_file(WebKitUserMessage* message, uint64_t size, int sharing) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (size == 0 || !files || g_unix_fd_list_get_length(files) < 1) return MAP_FAILED;
  const int fd = g_unix_fd_list_get(files, 0, nullptr);
  if (fd < 0) return MAP_FAILED;
  struct stat file {};
  void* data = MAP_FAILED;
  if (fstat(fd, &file) == 0 && static_cast<uint64_t>(file.st_size) >= size)
    data = mmap(nullptr, size, PROT_READ, sharing, fd, 0);
  close(fd);
  return data;
}

MappingPtr map_picture(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return nullptr;
  guint32 width = 0, height = 0;
  g_variant_get(parameters, "(uu)", &width, &height);
  const uint64_t size = uint64_t{width} * height * 4;
  void* data = map_message_file(message, size, MAP_SHARED);
  if (data == MAP_FAILED) return nullptr;
  return std::make_unique<Mapping>(data, size);
}

// Where a script asks: the extension and the page's id, not the page, which
// may go before its script's last function does.
struct PageRef {
  WebKitWebExtension* extension;
  guint64 page_id;
  // None once the page is gone.
  MappingPtr* slot() const {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, page_id);
    return page ? &slot_of(page) : nullptr;
  }
};

// read(target, offset): copies the picture's bytes from `offset` on into the
// typed array `target`; false when there is no picture or it holds too few.
// The picture stays with the page: a script can hold no buffer over it.
gboolean read_picture(JSCValue* target, double offset, gpointer data) {
  const MappingPtr* slot = static_cast<PageRef*>(data)->slot();
  const Mapping* picture = slot ? slot->get() : nullptr;
  if (!picture || !jsc_value_is_typed_array(target)) return FALSE;
  gsize length = 0;
  auto* bytes = static_cast<uint8_t*>(jsc_value_typed_array_get_data(target, &length));
  const gsize size = jsc_value_typed_array_get_size(target);
  return picture->read({bytes, bytes ? size : 0}, offset);
}

void release_picture(gpointer data) {
  if (MappingPtr* slot = static_cast<PageRef*>(data)->slot()) slot->reset();
}

template <class... Parameters>
JSCValue* new_function(JSCContext* context, const char* name, GCallback callback, GType returns,
                       const PageRef& ref, Parameters... parameters) {
  return jsc_value_new_function(
      context, name, callback, new PageRef(ref),
      [](gpointer held) { delete static_cast<PageRef*>(held); }, returns, sizeof...(parameters),
      parameters...);
}

// A page's collection asked for and not yet run; cancelled when the page goes.
struct PendingCollection {
  guint source = 0;
  PendingCollection() = default;
  PendingCollection(const PendingCollection&) = delete;
  PendingCollection& operator=(const PendingCollection&) = delete;
  ~PendingCollection() {
    if (source) g_source_remove(source);
  }
};

constexpr char kCollectionKey[] = "qv-pending-collection";
// Long enough for the page to paint what it did before letting go first.
constexpr guint kCollectionDelayMs = 200;

PendingCollection& collection_of(WebKitWebPage* page) {
  auto* pending =
      static_cast<PendingCollection*>(g_object_get_data(G_OBJECT(page), kCollectionKey));
  if (pending) return *pending;
  pending = new PendingCollection;
  g_object_set_data_full(G_OBJECT(page), kCollectionKey, pending,
                         [](gpointer held) { delete static_cast<PendingCollection*>(held); });
  return *pending;
}

// The engine's whole collection, run at once. It is exported, though not in
// the engine's headers: looked up, so that an engine without it is only told
// to collect soon (which, on a page left idle, it may not do for minutes).
using CollectNow = void (*)(JSContextRef);

CollectNow collect_now() {
  static const auto collect =
      reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return collect;
}

gboolean collect_page(gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  collection_of(page).source = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return G_SOURCE_REMOVE;
  if (const CollectNow collect = collect_now())
    collect(context);
  else
    JSGarbageCollect(context);
  return G_SOURCE_REMOVE;
}

// collect(): once, shortly after the last ask. Left to itself, an idle page
// kept the garbage of its last few history entries, some 10 MiB each, for good.
void collect_soon(gpointer data) {
  WebKitWebPage* page = webkit_web_extension_get_page(static_cast<PageRef*>(data)->extension,
                                                      static_cast<PageRef*>(data)->page_id);
  if (!page) return;
  PendingCollection& pending = collection_of(page);
  if (pending.source) g_source_remove(pending.source);
  pending.source = g_timeout_add(kCollectionDelayMs, collect_page, page);
}

// Only the program's own pages are served.
bool own_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  const std::string scheme = std::string(qv::fw::kAppScheme) + ":";
  return uri && g_str_has_prefix(uri, scheme.c_str());
}

void offer_page_objects(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                        gpointer extension) {
  if (!webkit_frame_is_main_frame(frame) || !own_page(page)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const PageRef ref{static_cast<WebKitWebExtension*>(extension), webkit_web_page_get_id(page)};
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* read = new_function(context, "read", G_CALLBACK(read_picture), G_TYPE_BOOLEAN, ref,
                                JSC_TYPE_VALUE, G_TYPE_DOUBLE);
  JSCValue* release =
      new_function(context, "release", G_CALLBACK(release_picture), G_TYPE_NONE, ref);
  jsc_value_object_set_property(object, "read", read);
  jsc_value_object_set_property(object, "release", release);
  jsc_context_set_value(context, std::string(qv::fw::kPictureGlobal).c_str(), object);
  JSCValue* memory = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* collect = new_function(context, "collect", G_CALLBACK(collect_soon), G_TYPE_NONE, ref);
  jsc_value_object_set_property(memory, "collect", collect);
  jsc_context_set_value(context, std::string(qv::fw::kMemoryGlobal).c_str(), memory);
  g_object_unref(collect);
  g_object_unref(memory);
  g_object_unref(release);
  g_object_unref(read);
  g_object_unref(object);
  g_object_unref(context);
}

// The batch's text, read from the message's sealed memory file; none when it
// does not hold what the message says.
GBytes* read_batch(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(t)", &size);
  void* data = map_message_file(message, size, MAP_PRIVATE);
  if (data == MAP_FAILED) return nullptr;
  // Unmapped with the bytes, once the page's string holds its own copy.
  return g_bytes_new_with_free_func(
      data, size, [](gpointer mapping) { delete static_cast<Mapping*>(mapping); },
      new Mapping(data, size));
}

// Calls the page's receiver with the batch as a string, as a script pushed
// with it would: nothing happens on a page without one.
void hand_to_page(WebKitWebPage* page, WebKitUserMessage* message) {
  if (!own_page(page)) return;
  GBytes* batch = read_batch(message);
  if (!batch) return;
  // Marked as going for pages whose frames live in several processes; ours
  // all live in one.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
  if (context) {
    JSCValue* receiver = jsc_context_get_value(context, std::string(qv::fw::kPageReceiver).c_str());
    if (jsc_value_is_function(receiver)) {
      JSCValue* text = jsc_value_new_string_from_bytes(context, batch);
      JSCValue* result = jsc_value_function_call(receiver, JSC_TYPE_VALUE, text, G_TYPE_NONE);
      if (result) g_object_unref(result);
      g_object_unref(text);
      // What the receiver threw ends with the call, as a pushed script's would.
      jsc_context_clear_exception(context);
      // Data this large most often replaces what the page held (a list read
      // again): the engine is told so, and collects its old generation soon,
      // rather than once the page has held several such lists.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      JSGarbageCollect(webkit_frame_get_javascript_global_context(frame));
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_object_unref(receiver);
    g_object_unref(context);
  }
  g_bytes_unref(batch);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const std::string name = webkit_user_message_get_name(message);
  if (name == qv::fw::kPushedItems) {
    hand_to_page(page, message);
    return TRUE;
  }
  if (name != qv::fw::kSharedPicture) return FALSE;
  slot_of(page) = map_picture(message);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(offer_page_objects), extension);
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message),
                                      nullptr);
                   }),
                   nullptr);
}
