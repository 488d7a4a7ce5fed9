/*
 * Runs the program as a single GTK application: it looks for a running instance, starts the main
 * loop, builds the web context and windows, and carries traffic between pages and the bridge.
 * Application is the outward face, ApplicationImpl holds the state. Page calls come in through the
 * window hooks and go to the bridge; what is meant for pages waits in the bridge's queue until a
 * wake posts flush() to the main thread, where PageSink hands it to the views. Other threads go
 * through AppRemote. The set-up function and the automation flag must be set before run(), because
 * startup() reads them.
 */
#include "framework/application.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/call_texts.h"
#include "base/log.h"
#include "base/trace.h"
#include "framework/app_origin.h"
#include "framework/bridge_protocol.h"
#include "framework/file_dialog.h"
#include "framework/native_views.h"
#include "framework/outside_links.h"
#include "framework/pushed_items.h"
#include "framework/second_start.h"
#include "framework/web_context.h"
#include "framework/window.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/main_thread.h"

namespace qv::fw {

namespace {

// How long a second start waits for a first instance to take its arguments.
constexpr std::chrono::seconds kSecondStartPatience{5};

}  // namespace

// The state behind Application, worked on by the main thread. Only `remote` is shared with other
// holders and may outlive this object, which is why its pointer to the application is cleared at
// the end.
struct ApplicationImpl {
  explicit ApplicationImpl(Application& app) : app(app), remote(std::make_shared<AppRemote>()) {}
  ~ApplicationImpl();

  void startup();
  void shutdown();
  void close_all();
  void command_line(GApplicationCommandLine* cmd);
  void follow_desktop_scale();
  std::expected<void, std::string> create_window(const WindowOptions& options);
  void window_destroyed(const std::string& label);
  // The view a driving session asks for: the first window's at first, then new ones.
  WebKitWebView* automation_view();
  Window* find(std::string_view label) const;
  void handle_call(Window& window, std::string_view message, std::shared_ptr<CallReply> reply);
  void open_link_outside(Window& window, const std::string& uri);
  void flush();
  void fatal(std::string_view message);
  // Without a permission function in the options, every command is refused.
  bool allowed(std::string_view command, const Caller& caller) const {
    return options.allowed && options.allowed(command, caller);
  }

  Application& app;
  StartOptions options;
  CommandHandler command_handler;
  Application::Background background;
  // Not owned: the opener given to set_url_opener must outlive the application. While it is null,
  // outside links are only logged.
  const UrlOpener* urls = nullptr;
  Application::Setup setup;
  bool automation = false;
  std::function<void()> second_start;
  int exit_code = 0;
  // Decides what run() returns: the code in exit_code when set, the other process's answer when
  // not.
  bool started = false;  // we are the first instance and the loop ran
  // Ids are handed out once, from 1 upwards, so a message for a closed window can never reach a
  // later one with the same label.
  uint64_t next_view_id = 1;
  int automation_windows = 0;

  DeepLinkService deep_links;
  std::unique_ptr<Bridge> bridge;
  std::shared_ptr<AppRemote> remote;
  GObjectPtr<GtkApplication> gtk_app;
  GObjectPtr<GDBusConnection> bus;  // set when we are the first instance
  std::unique_ptr<WebContext> web;
  // By label. std::less<> lets find() look up a string_view without building a string first.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::unique_ptr<Tray> tray;
  gulong scale_handler = 0;  // on the default screen
};

// The main thread's side of the delivery queue.
class PageSink final : public DeliverySink {
 public:
  explicit PageSink(ApplicationImpl& app) : app_(app) {}
  bool page_alive(uint64_t view_id, uint64_t generation) override {
    return app_.bridge->pages().alive(PageRef{view_id, generation});
  }
  // A view that has closed meanwhile matches no window, and its script is dropped.
  void push(uint64_t view_id, std::string_view script) override {
    for (auto& [label, window] : app_.windows) {
      if (window->view_id() != view_id) continue;
      // The length is passed along because a string_view need not end in a null character.
      webkit_web_view_evaluate_javascript(window->view(), script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
  }
  // Answers false when no page extension is there to take the batch; a view that is gone counts as
  // served.
  bool push_data(uint64_t view_id, std::string_view batch) override {
    if (!app_.web || !app_.web->page_extensions()) return false;
    for (auto& [label, window] : app_.windows) {
      if (window->view_id() == view_id) return send_items_as_data(window->view(), batch);
    }
    return true;  // no such page: nothing to hand over
  }

 private:
  ApplicationImpl& app_;
};

// Can be called from other threads. The payload must be a JSON value as text; anything else is
// refused with false before it reaches the pages' queue.
bool AppRemote::emit(std::string_view event, std::string payload_json) {
  // The bridge's queue and page list are thread-safe; no hop to the main thread.
  if (!bridge_ || !is_json_value(payload_json)) return false;
  emit_to_pages(*bridge_, event, payload_json);
  return true;
}

void AppRemote::with_app(std::function<void(Application&)> fn) {
  // The application clears app_ on the main thread before it goes away.
  run_on_main([self = shared_from_this(), fn = std::move(fn)] {
    if (Application* app = self->app_.load()) fn(*app);
  });
}

void AppRemote::exit(int code) {
  with_app([code](Application& app) { app.exit(code); });
}

// Wires the bridge to the program. The hooks refer to the ApplicationImpl on the heap, which owns
// the bridge, and they look up the command handler, the permissions and the worker at the time of
// each call, so these can still be set after construction.
Application::Application() : impl_(std::make_unique<ApplicationImpl>(*this)) {
  ApplicationImpl& impl = *impl_;
  Bridge::Hooks hooks;
  hooks.dispatch = [&impl](std::string_view name, std::string_view args, ProgramCall call,
                           Responder respond) {
    if (impl.command_handler) {
      impl.command_handler(name, args, std::move(call), std::move(respond));
    } else {
      // Answers even without a handler, so the page's call does not stay pending.
      respond(std::unexpected(command_not_found_text(name)));
    }
  };
  hooks.allowed = [&impl](std::string_view command, const Caller& caller) {
    return impl.allowed(command, caller);
  };
  hooks.view_of_label = [&impl](std::string_view label) -> std::optional<uint64_t> {
    if (Window* window = impl.find(label)) return window->view_id();
    return std::nullopt;
  };
  // Handing hundreds of megabytes back to the system takes a while, so a large
  // answer's text goes on a worker, not on the main loop. The allocator keeps a
  // freed text of tens of megabytes for later (each worker's arena one), so
  // the memory is handed back explicitly.
  hooks.release = [&impl](std::shared_ptr<const std::string> text) {
    if (!impl.background) return;  // no worker: it goes here
    try {
      impl.background([text = std::move(text)]() mutable {
        // The text has to be released before the trim, which can only give back memory that is
        // already free.
        text.reset();
        ::malloc_trim(0);
      });
    } catch (...) {
      // No worker: it goes here.
    }
  };
  std::weak_ptr<AppRemote> weak_remote = impl.remote;
  // The wake does no work itself; it posts the flush, because views may only be touched on the
  // main thread. The weak pointer keeps a waiting wake from holding the remote alive, and app_ is
  // read only once the task runs, so a wake that comes too late does nothing.
  hooks.wake = [weak_remote] {
    post_to_main([weak_remote] {
      auto remote = weak_remote.lock();
      if (!remote) return;
      if (Application* app = remote->app_.load()) app->impl_->flush();
    });
  };
  impl.bridge = std::make_unique<Bridge>(std::move(hooks));
  // Sharing the bridge's inner part lets emit() work from other threads, while app_ opens the way
  // for with_app(). Both are set once the bridge exists.
  impl.remote->bridge_ = impl.bridge->shared();
  impl.remote->app_.store(this);

  // The dialog service.
  impl.bridge->add_framework_command(
      "plugin:dialog|open",
      [&impl](const Caller& caller, const JsonValue& args, Responder respond) {
        // The calling window may have closed by now; the dialog is then asked for with no parent.
        Window* window = impl.find(caller.window_label);
        show_open_dialog(window ? window->gtk_window() : nullptr, open_dialog_options(args),
                         std::move(respond));
      });
}

Application::~Application() = default;

// The order matters. Clearing app_ first makes tasks still waiting on the main thread find
// nothing, and the scale handler goes while the remote it points to still exists. Windows close
// before the web context is dropped, because window_destroyed() hands their views back to it.
ApplicationImpl::~ApplicationImpl() {
  remote->app_.store(nullptr);
  if (scale_handler) g_signal_handler_disconnect(gdk_screen_get_default(), scale_handler);
  tray.reset();
  close_all();
  web.reset();
}

void Application::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}
void Application::set_background(Background background) {
  impl_->background = std::move(background);
}
void Application::set_url_opener(const UrlOpener& urls) {
  impl_->urls = &urls;
}
void Application::set_setup(Setup setup) {
  impl_->setup = std::move(setup);
}
void Application::set_automation(bool allowed) {
  impl_->automation = allowed;
}
void Application::set_second_start_handler(std::function<void()> handler) {
  impl_->second_start = std::move(handler);
}
std::shared_ptr<AppRemote> Application::remote() const {
  return impl_->remote;
}
const StartOptions& Application::options() const {
  return impl_->options;
}
DeepLinkService& Application::deep_links() {
  return impl_->deep_links;
}

// The result tells how the start ended: 101 without a display, 1 when the first instance did not
// answer or take over in time, that instance's status after a successful hand-over, and otherwise
// the code given to exit(), 0 if there was none.
int Application::run(StartOptions options, int argc, char** argv) {
  ApplicationImpl& impl = *impl_;
  impl.options = std::move(options);
  impl.deep_links.set_schemes(impl.options.deep_link_schemes);
  // With this flag GApplication passes a later start's arguments to the first process, so
  // "command-line" fires there for its own start and for later ones.
  impl.gtk_app.reset(
      gtk_application_new(impl.options.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GApplication* app = G_APPLICATION(impl.gtk_app.get());
  g_signal_connect_swapped(app, "startup",
                           G_CALLBACK(+[](ApplicationImpl* impl) { impl->startup(); }), &impl);
  g_signal_connect_swapped(app, "command-line",
                           G_CALLBACK(+[](ApplicationImpl* impl, GApplicationCommandLine* cmd) {
                             impl->command_line(cmd);
                             return 0;
                           }),
                           &impl);
  g_signal_connect_swapped(app, "shutdown",
                           G_CALLBACK(+[](ApplicationImpl* impl) { impl->shutdown(); }), &impl);
  if (auto display = open_display(impl.options.product_name); !display) {
    log_line(display.error());
    return 101;
  }
  // A second start would wait on a first instance that does not answer.
  const std::string not_answering =
      fmt::format("[{0}] another {0} is running but not answering; this start gives up",
                  impl.options.product_name);
  // Three ways on: kNotAnswering ends this start before the application is run, kAnswering runs it
  // under a deadline, and any other result runs it without one.
  const FirstInstance first = probe_first_instance(impl.options.identifier, kSecondStartPatience);
  // The user, who may have started us from a browser, sees why nothing came up.
  const bool carried_link =
      !impl.deep_links.urls_in_args(std::vector<std::string>(argv, argv + std::max(argc, 0)))
           .empty();
  if (first == FirstInstance::kNotAnswering) {
    log_line(not_answering);
    show_give_up_notice(give_up_notice(impl.options.product_name, carried_link));
    return 1;
  }
  // One that answered may still stop before it takes the arguments. Should it
  // have ended meanwhile, this start becomes the first and dismisses the deadline.
  std::optional<HandOverDeadline> hand_over;
  gulong started_handler = 0;
  if (first == FirstInstance::kAnswering) {
    hand_over.emplace(kSecondStartPatience, not_answering);
    // "startup" is emitted only in the process that is the first instance. If it fires here, there
    // is nobody left to wait for, and the deadline must not end this run.
    started_handler = g_signal_connect_swapped(
        app, "startup", G_CALLBACK(+[](HandOverDeadline* d) { d->dismiss(); }), &*hand_over);
  }
  // Blocks until the application quits or, in a second start, until the first process has
  // answered.
  const int status = g_application_run(app, argc, argv);
  // The handler holds a pointer into hand_over, so it is disconnected before any reset below.
  if (started_handler) g_signal_handler_disconnect(app, started_handler);
  // Once the deadline has run out, the status is not the first instance's answer and is not
  // returned.
  if (hand_over && hand_over->expired()) {
    hand_over.reset();
    show_give_up_notice(give_up_notice(impl.options.product_name, carried_link));
    return 1;
  }
  hand_over.reset();
  // The application has ended: what other threads still ask of it is dropped.
  impl.remote->app_.store(nullptr);
  // A second start ends here with the first process's answer.
  if (!impl.started) return status;
  // Reached only by a process that went through startup().
  if (impl.bus) release_name(impl.bus.get(), impl.options.identifier);
  return impl.exit_code;
}

std::expected<void, std::string> open_display(std::string_view product_name) {
  // Global keys and screen capture need X11; Wayland sessions get XWayland.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
    log_line(fmt::format("[{}] Wayland sessions are not served; running through XWayland",
                         product_name));
  // GDK heeds this only before a display is opened, so it has to precede gtk_init_check.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(fmt::format(
        "[{0}] cannot open an X11 display: start {0} in an X11 session (DISPLAY)", product_name));
  return {};
}

// Closes the windows once the main loop has ended but the application still exists. The destructor
// does the same again and then finds nothing left.
void ApplicationImpl::shutdown() {
  tray.reset();
  close_all();
}

void ApplicationImpl::close_all() {
  while (!windows.empty()) {
    // A copy, because close() can remove the map entry, and the key with it, through
    // window_destroyed().
    const std::string label = windows.begin()->first;
    // Each window's end is told as when anything else closes it.
    windows.begin()->second->close();
    // Does nothing if close() already removed the entry. If it did not, this makes sure that the
    // loop comes to an end.
    windows.erase(label);
  }
}

// Runs in the first process, for its own arguments and for those of each later start; is_remote
// tells them apart. Links are delivered before the second-start handler is called.
void ApplicationImpl::command_line(GApplicationCommandLine* cmd) {
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(cmd, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
  const bool is_remote = g_application_command_line_get_is_remote(cmd);
  deep_links.deliver(deep_links.urls_in_args(args));
  if (is_remote && second_start) second_start();
}

// Only asks the main loop to quit: control comes back, so the caller has to return by itself.
void ApplicationImpl::fatal(std::string_view message) {
  log_line(fmt::format("[{}] {}", options.product_name, message));
  app.exit(101);
}

// Builds everything the running program needs, in order of dependence: the web context before the
// windows, since create_window() refuses without it, and the windows before the set-up function,
// which can then find them by label. The first failure ends the start with code 101.
void ApplicationImpl::startup() {
  // Set before anything can fail, so that run() returns the code given by fatal().
  started = true;
  bus = ref_object(g_application_get_dbus_connection(G_APPLICATION(gtk_app.get())));
  // Windows built without an icon of their own show the default one.
  const RgbaImage& icon = options.default_icon;
  // Four bytes per pixel and not one more or less: a 32 by 32 icon needs exactly 4096. Otherwise
  // no default icon is set, which keeps the pixbuf from reading past the data.
  if (icon.width > 0 && icon.pixels.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference, so the icon does not
    // depend on the options afterwards.
    const GBytesPtr bytes(g_bytes_new(icon.pixels.data(), icon.pixels.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
  }
  follow_desktop_scale();
  WebContext::Options web_options;
  web_options.resolve_asset = options.resolve_asset;
  web_options.warm_pages = options.warm_pages;
  web_options.warm_window_page = options.warm_window_page;
  web_options.product_name = options.product_name;
  web_options.automation = automation;
  web_options.automation_name = options.product_name;
  web_options.automation_view = [this] { return automation_view(); };
  web = std::make_unique<WebContext>(std::move(web_options));
  web->start_warm_view();
  // The program lives in the tray: no window needs to be open for it to run.
  g_application_hold(G_APPLICATION(gtk_app.get()));
  for (const WindowOptions& window : options.windows) {
    if (auto created = create_window(window); !created) {
      fatal(fmt::format("cannot create the window {}: {}", window.label, created.error()));
      return;
    }
  }
  if (setup) {
    if (auto done = setup(app); !done) {
      fatal(fmt::format("set-up failed: {}", done.error()));
      return;
    }
  }
  // Reached only when all windows and the set-up succeeded.
  web->keep_warm();
}

void ApplicationImpl::follow_desktop_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  // A lambda without captures, so it can serve both as the signal's callback and for the first
  // reading below; the remote comes in as the data pointer.
  auto update = +[](GdkScreen* screen, gpointer data) {
    // GTK gives every monitor of an X11 screen the screen's one scale.
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_screen_get_display(screen), 0);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    // Kept in the remote, never below 1, whatever the monitor reports.
    static_cast<AppRemote*>(data)->desktop_scale_.store(scale > 0 ? scale : 1);
  };
  update(screen, remote.get());
  // A change of scale is announced as a change of monitors.
  scale_handler = g_signal_connect(screen, "monitors-changed", G_CALLBACK(update), remote.get());
}

WebKitWebView* ApplicationImpl::automation_view() {
  // The session drives the first window first; further windows it asks for are new ones.
  if (options.windows.empty()) return nullptr;
  const WindowOptions& first = options.windows.front();
  // The counter rises with each request. The first gets the first window's view, the second a new
  // window "webdriver-2". If the first window is not there at the first request, that one gets
  // "webdriver-1" instead.
  if (automation_windows++ == 0) {
    if (Window* window = find(first.label)) return window->view();
  }
  WindowOptions driven;
  driven.label = fmt::format("webdriver-{}", automation_windows);
  driven.page = first.page;
  driven.title = options.product_name;
  if (!create_window(driven)) return nullptr;
  return find(driven.label)->view();
}

// Refuses an empty label, a label in use, and calls before startup() has made the web context. On
// success the window is in the map and opened as its options ask.
std::expected<void, std::string> ApplicationImpl::create_window(const WindowOptions& window) {
  if (window.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (find(window.label))
    return std::unexpected(fmt::format("a window labelled {} already exists", window.label));
  if (!gtk_app || !web) return std::unexpected(std::string("the application is not running"));
  WindowHooks hooks;
  // The hooks are how a window reports back: calls and page loads go to the bridge, and its end
  // goes to window_destroyed().
  hooks.call = [this](Window& w, std::string_view message, std::shared_ptr<CallReply> reply) {
    handle_call(w, message, std::move(reply));
  };
  hooks.committed = [this](Window& w) { bridge->pages().page_loaded(w.view_id()); };
  hooks.open_outside = [this](Window& w, const std::string& uri) { open_link_outside(w, uri); };
  hooks.destroyed = [this](Window& w) { window_destroyed(w.label()); };
  hooks.focused = [](Window& w) {
    // The handler may close the window: it runs from a copy.
    if (auto focused = w.on_focused) focused();
  };
  // The id is used up even when the creation fails; gaps do no harm.
  auto built =
      Window::create(gtk_app.get(), *web, window, next_view_id++, automation, std::move(hooks));
  if (!built) return std::unexpected(built.error());
  // Entered in the map before it is opened, so that whatever runs during opening can find it by
  // label. The reference stays valid as other windows come and go, since map entries do not move.
  Window& placed = *windows.emplace(window.label, std::move(*built)).first->second;
  placed.open(window.visible, window.focus);
  return {};
}

// The single place where a window leaves the map. A label that is no longer there is ignored, so a
// repeated notice does no harm.
void ApplicationImpl::window_destroyed(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // The window is taken out of the map before its handler runs, so the handler finds the label
  // free and may create a new window under it. The old object lives until this function returns.
  std::unique_ptr<Window> gone = std::move(it->second);
  windows.erase(it);
  // The page list learns of it before the handler runs, so that the handler no longer meets the
  // old page as a live one.
  bridge->pages().view_gone(gone->view_id());
  if (gone->on_destroyed) gone->on_destroyed();
  // The web view goes back to the context, unless that is already gone.
  if (web) web->window_gone(gone->take_view_back());
}

Window* ApplicationImpl::find(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> Application::create_window(const WindowOptions& options) {
  return impl_->create_window(options);
}

bool Application::has_window(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : impl_->windows) out.push_back(label);
  return out;
}

// An unknown label is silently ignored, here and in the window functions that follow.
void Application::show_window(std::string_view label) {
  if (Window* window = impl_->find(label)) window->show();
}

void Application::hide_window(std::string_view label) {
  if (Window* window = impl_->find(label)) window->hide();
}

void Application::focus_window(std::string_view label, uint32_t user_time) {
  if (Window* window = impl_->find(label)) window->focus(user_time);
}

// Asks with request_close(), whereas close_all() calls close() directly.
void Application::close_window(std::string_view label) {
  if (Window* window = impl_->find(label)) window->request_close();
}

void Application::reload_window(std::string_view label) {
  if (Window* window = impl_->find(label)) window->reload();
}

// The handler belongs to the window that has this label now. A window created later under the same
// label starts without it, and the same holds for the two handlers below.
void Application::set_close_request_handler(std::string_view label,
                                            std::function<bool()> keep_open) {
  if (Window* window = impl_->find(label)) window->set_keep_open(std::move(keep_open));
}

void Application::set_destroy_handler(std::string_view label, std::function<void()> handler) {
  if (Window* window = impl_->find(label)) window->on_destroyed = std::move(handler);
}

void Application::set_focus_handler(std::string_view label, std::function<void()> handler) {
  if (Window* window = impl_->find(label)) window->on_focused = std::move(handler);
}

// An existing tray is replaced only once the new one has been created; on an error it stays.
std::expected<void, std::string> Application::create_tray(
    std::vector<TrayItem> items, std::function<void(std::string_view)> on_item) {
  auto tray = Tray::create(impl_->options.identifier, impl_->options.default_icon, std::move(items),
                           std::move(on_item));
  if (!tray) return std::unexpected(tray.error());
  impl_->tray = std::move(*tray);
  return {};
}

// Stores the code and asks the loop to stop; run() returns the code later. The call itself comes
// back at once, so code after it still runs. Before run() there is no application to quit and only
// the code is kept.
void Application::exit(int code) {
  impl_->exit_code = code;
  if (impl_->gtk_app) g_application_quit(G_APPLICATION(impl_->gtk_app.get()));
}

bool Application::emit(std::string_view event, std::string payload_json) {
  return impl_->bridge->emit(event, std::move(payload_json));
}

// Must run on the main thread, because the sink evaluates scripts in the web views. The sink holds
// no state of its own and is made anew for each pass.
void ApplicationImpl::flush() {
  PageSink sink(*this);
  bridge->flush(sink);
}

void ApplicationImpl::handle_call(Window& window, std::string_view message,
                                  std::shared_ptr<CallReply> reply) {
  // If the list knows no current page for this view, the call goes on with generation 0 instead of
  // being dropped here.
  const PageRef page =
      bridge->pages().current(window.view_id()).value_or(PageRef{window.view_id(), 0});
  bridge->handle_call(window.caller(page), message, std::move(reply));
}

// The page hears nothing back: a missing grant ends without a trace, any other failure with a line
// in the log.
void ApplicationImpl::open_link_outside(Window& window, const std::string& uri) {
  // The link handler's grant is the window's.
  if (!allowed(options.open_outside_command, own_page_in(window.label()))) return;
  if (!urls) {
    log_line(
        fmt::format("[{}] cannot open the link: no browser to open it in", options.product_name));
    return;
  }
  if (auto opened = open_in_browser(*urls, uri); !opened)
    log_line(fmt::format("[{}] cannot open the link: {}", options.product_name, opened.error()));
}

// The pointer is borrowed and good only while the window exists; null for an unknown label. The
// same goes for web_view() below.
GtkWindow* NativeViews::gtk_window(const Application& app, std::string_view label) {
  Window* window = app.impl_->find(label);
  return window ? window->gtk_window() : nullptr;
}

WebKitWebView* NativeViews::web_view(const Application& app, std::string_view label) {
  Window* window = app.impl_->find(label);
  return window ? window->view() : nullptr;
}

}  // namespace qv::fw
