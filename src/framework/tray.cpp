#include "framework/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/png_encoder.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

struct Tray::Impl {
  struct Item {
    std::string id;
    Impl* owner = nullptr;
  };
  std::function<void(std::string_view)> on_item;
  std::vector<std::unique_ptr<Item>> items;
  GObjectPtr<GtkWidget> menu;  // a sunk reference
  GObjectPtr<AppIndicator> indicator;

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->owner->on_item) item->owner->on_item(item->id);
  }

  ~Impl() {
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    if (menu) gtk_widget_destroy(menu.get());
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

namespace {

// Adds `folder` to the default icon theme's search path once.
void append_icon_folder(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** raw_paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &raw_paths, &count);
  const GStrvPtr paths(raw_paths);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder == paths.get()[i];
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    std::string_view identifier, const RgbaImage& icon, std::vector<TrayItem> items,
    std::function<void(std::string_view)> on_item) {
  // The indicator only takes icons by name from a folder: keep ours where
  // nobody else may write.
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / std::string(identifier);
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create the icon folder: {}", std::strerror(errno)));
  ::chmod(folder.c_str(), 0700);
  // A 16-pixel icon is not worth a second thread.
  auto png = encode_png(icon, {.threads = 1});
  if (!png) return std::unexpected(fmt::format("cannot encode the icon: {}", png.error()));
  const std::string icon_name = std::string(identifier) + "-tray";
  const std::filesystem::path file = folder / (icon_name + ".png");
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = write_file_atomic(file, bytes, 0600); !written)
    return std::unexpected(fmt::format("cannot write the tray icon: {}", written.error().text()));

  auto impl = std::make_unique<Impl>();
  impl->on_item = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::unexpected(std::string("cannot create the tray menu"));
  impl->menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
  for (auto& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return std::unexpected(fmt::format("cannot create the menu item {}", item.id));
    auto data = std::make_unique<Impl::Item>(Impl::Item{item.id, impl.get()});
    g_signal_connect(widget, "activate", G_CALLBACK(Impl::on_activate), data.get());
    impl->items.push_back(std::move(data));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  // Without a tray host the indicator falls back to a status icon, and looks for
  // our folder in the default theme's search path with a loop that reads past
  // the list's end when the folder is missing; it must find it there.
  append_icon_folder(folder);
  // The icon has no title. The indicator takes an empty one for none and then
  // exports the application's name, which is the program's file name until
  // one is given: the name given is empty.
  if (const char* name = g_get_application_name(); name && *name) g_set_application_name("");
  AppIndicator* indicator =
      app_indicator_new_with_path(std::string(identifier).c_str(), icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (!indicator) return std::unexpected(std::string("cannot create the tray icon"));
  impl->indicator.reset(indicator);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  auto tray = std::unique_ptr<Tray>(new Tray(std::move(impl)));
  tray->icon_file_ = file;
  return tray;
}

}  // namespace qv::fw
