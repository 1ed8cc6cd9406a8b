#include "tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string_view>
#include <vector>

#include "display_kind.hpp"
#include "gobject_ptr.hpp"
#include "menu_items.hpp"
#include "internal/guard.hpp"
#include "tray_icon_file.hpp"

namespace platform::gtk {

struct TrayIcon::Impl {
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;
  // Shortcuts shown beside the items; the menu exporter hands them to the panel. They are shown,
  // not bound: no window holds the group.
  GObjectPtr<GtkAccelGroup> accelerators;
  std::function<void(const std::string&)> on_menu;
  std::map<std::string, GtkWidget*> items;  // owned by the menu
  // What each item's handler is given. The menu can outlive this object (the indicator and its
  // exporter hold it), so the handlers are disconnected before the data and the callback go.
  struct ItemData {
    Impl* impl;
    std::string id;
  };
  std::vector<std::unique_ptr<ItemData>> item_data;
  std::vector<SignalConnection> signals;  // last: disconnected first
};

namespace {

using ItemData = TrayIcon::Impl::ItemData;

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  guarded("a status-bar menu choice", [&] {
    if (item->impl->on_menu) item->impl->on_menu(item->id);
  });
}

// The label an item shows (the builder puts every label in a GtkLabel).
GtkLabel* item_label(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

constexpr std::string_view kUndecodableIconText = "The status-bar icon cannot be decoded: ";

// The icon must decode here, not later in a panel that could only show nothing. The picture is
// decoded; the SVG beside it is the same artwork, checked when the program is built, so that no
// SVG renderer is loaded into this process for a picture that a panel draws.
Result<void> check_icon(const std::string& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail(std::string(kUndecodableIconText) + "no PNG loader");
  ErrorSlot error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                               error.out());
  // Closed in every case, so the loader never finalises unfinished.
  ErrorSlot close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (!written) return fail(std::string(kUndecodableIconText) + error.message());
  if (!closed || gdk_pixbuf_loader_get_pixbuf(loader.get()) == nullptr) {
    return fail(std::string(kUndecodableIconText) + close_error.message());
  }
  return {};
}

Result<void> fill(TrayIcon::Impl& impl, const Menu& entries) {
  MenuItemsOptions options;
  options.accelerators = impl.accelerators.get();
  options.predefined = false;  // toolkit actions belong to a window's menu bar
  options.on_item = [&impl](GtkWidget* item, const MenuEntry& entry) {
    auto& data = impl.item_data.emplace_back(std::make_unique<ItemData>(ItemData{&impl, entry.id}));
    impl.signals.push_back(connect_signal(item, "activate", &on_activate, data.get()));
    impl.items[entry.id] = item;
  };
  return append_menu_items(GTK_MENU_SHELL(impl.menu.get()), entries, options);
}

// An indicator that shows itself only through a panel's status-notifier host. Where none runs,
// the indicator falls back to GTK's own status icon, which lives in an X11 tray: on other
// displays (Wayland) GTK has nowhere to put it and only logs criticals, so there is no fallback.
struct PanelOnlyIndicator {
  AppIndicator parent;
};
struct PanelOnlyIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(PanelOnlyIndicator, panel_only_indicator, APP_INDICATOR_TYPE)
void panel_only_indicator_class_init(PanelOnlyIndicatorClass* type) {
  APP_INDICATOR_CLASS(type)->fallback = nullptr;
  APP_INDICATOR_CLASS(type)->unfallback = nullptr;
}
void panel_only_indicator_init(PanelOnlyIndicator*) {}

AppIndicator* new_indicator(const std::string& id, const std::string& icon_name, const std::filesystem::path& theme) {
  if (is_x11_display()) {
    return app_indicator_new_with_path(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                       theme.c_str());
  }
  return APP_INDICATOR(g_object_new(panel_only_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", icon_name.c_str(), "icon-theme-path",
                                    theme.c_str(), nullptr));
}

// Panels recolour an icon to their own foreground when its name ends in "-symbolic".
constexpr std::string_view kSymbolicSuffix = "-symbolic";
// The picture under the same name: GTK takes a ".symbolic.png" before an SVG of that name and
// recolours it like a symbolic SVG. Where no panel hosts the item in an X11 session, the
// indicator falls back to the toolkit's own status icon in this process, which then never loads
// the SVG renderer (several MiB); panels that render the item themselves still find the SVG.
constexpr std::string_view kPictureSuffix = ".symbolic.png";

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() {
  if (impl_ && impl_->indicator) app_indicator_set_status(impl_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::filesystem::path& icon_dir, TrayConfig config,
                                                   std::function<void(const std::string&)> on_menu) {
  if (auto decoded = check_icon(config.icon_png); !decoded) return decoded.error();
  const std::string icon_name = icon_dir.filename().string() + std::string(kSymbolicSuffix);
  if (auto stored = store_tray_icon(icon_dir, icon_name + ".svg", config.icon_svg); !stored) return stored.error();
  if (auto stored = store_tray_icon(icon_dir, icon_name + std::string(kPictureSuffix), config.icon_png);
      !stored) {
    return stored.error();
  }

  auto impl = std::make_unique<Impl>();
  impl->on_menu = std::move(on_menu);
  // Ours to keep; the indicator takes its own reference.
  impl->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  impl->accelerators.reset(gtk_accel_group_new());
  gtk_menu_set_accel_group(GTK_MENU(impl->menu.get()), impl->accelerators.get());
  if (auto filled = fill(*impl, config.menu); !filled) return filled.error();
  // The folder is the indicator's icon theme path: panels look the name up there.
  impl->indicator.reset(new_indicator(config.id, icon_name, icon_dir));
  if (!impl->indicator) return fail("The status-bar item cannot be created");
  gtk_widget_show_all(impl->menu.get());
  app_indicator_set_menu(impl->indicator.get(), GTK_MENU(impl->menu.get()));
  // This AppIndicator has no tooltip setter: the title is what panels show on hover.
  app_indicator_set_title(impl->indicator.get(), config.tooltip.c_str());
  app_indicator_set_status(impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

void TrayIcon::set_tooltip(const std::string& text) { app_indicator_set_title(impl_->indicator.get(), text.c_str()); }

Result<void> TrayIcon::set_item(const std::string& id, const std::string& label, bool enabled) {
  // App has checked that `id` is an item of the menu this icon was made with.
  auto it = impl_->items.find(id);
  if (it == impl_->items.end()) return fail("The status-bar menu item `" + id + "` was not made");
  GtkLabel* shown = item_label(it->second);
  if (shown == nullptr) return fail("The status-bar menu item `" + id + "` has no label");
  gtk_label_set_label(shown, label.c_str());
  gtk_widget_set_sensitive(it->second, enabled);
  return {};
}

}  // namespace platform::gtk
