#include "menu_bar.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_app.hpp"
#include "menu_items.hpp"
#include "internal/guard.hpp"
#include "native_window.hpp"

namespace platform::gtk {

namespace {

// ---------------------------------------------------------------- predefined items

void run_predefined(NativeWindow& native, PredefinedItem which) {
  GtkWindow* win = gtk_window(native);
  WebKitWebView* view = native.view.get();
  switch (which) {
    case PredefinedItem::Hide:
      (void)native.app.hide_application();
      break;
    case PredefinedItem::HideOthers:
      break;  // other applications cannot be hidden from here; the item is disabled
    case PredefinedItem::CloseWindow:
      gtk_window_close(win);  // a close request: the program may keep the window
      break;
    case PredefinedItem::Undo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::Redo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::Cut:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::Copy:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::Paste:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::SelectAll:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::FullScreen: {
      GdkWindow* gdk = gtk_widget_get_window(native.window.get());
      const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      if (full) {
        gtk_window_unfullscreen(win);
      } else {
        gtk_window_fullscreen(win);
      }
      break;
    }
    case PredefinedItem::Minimize:
      gtk_window_iconify(win);
      break;
    case PredefinedItem::Maximize:
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
      break;
  }
}

// ---------------------------------------------------------------- building

// What one item does when activated, from a click or its accelerator. Owned by the signal.
struct ItemAction {
  std::weak_ptr<NativeWindow> window;
  std::string id;
  std::optional<PredefinedItem> predefined;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<ItemAction*>(data);
  guarded("a menu choice", [&] {
    auto native = action.window.lock();
    if (!native || native->destroyed) return;
    if (action.predefined) return run_predefined(*native, *action.predefined);
    auto& handler = native->app.handlers().on_menu;
    if (handler) handler(native->app, action.id);
  });
}

void connect_action(GtkWidget* item, ItemAction action) {
  connect_for_life(item, "activate", &on_activate, std::make_unique<ItemAction>(std::move(action)));
}

// ---------------------------------------------------------------- key routing

// Connected after the bar, so GTK's own menu-bar key (F10) keeps working; every other key press
// of the window passes here before GTK's default handling.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& native = *static_cast<NativeWindow*>(data);
  return guarded("a key press", FALSE, [&]() -> gboolean {
    GtkWindow* win = GTK_WINDOW(widget);
    GtkWidget* view = GTK_WIDGET(native.view.get());
    GtkWidget* focus = gtk_window_get_focus(win);
    // Focus outside the page: GTK's usual order (accelerators, then the focused widget).
    if (focus == nullptr || (focus != view && !gtk_widget_is_ancestor(focus, view))) return FALSE;
    // The page first. WebKit takes every key and answers later; a key the page did not handle
    // comes back as the same event dispatched again, and then the webview passes it on.
    if (gtk_window_propagate_key_event(win, event)) return TRUE;
    // Declined by the page: the menu's accelerators, then the window's own key bindings.
    if (gtk_window_activate_key(win, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(win), event);
    // Never FALSE: GTK's default handler would hand the key to the page a second time.
    return TRUE;
  });
}

// ---------------------------------------------------------------- placement

GtkWidget* menu_bar_in(GtkWidget* container) {
  if (container == nullptr) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) found = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  return found;
}

// The menus share the title bar's row: at the start of the header bar the program draws, so the
// page begins below a single row of window chrome. GTK hides that title bar in full screen and
// in a window without decorations; the bar then sits above the page, so the menus stay in reach.
void place_menu_bar(GtkWindow* win, bool full_screen) {
  GtkWidget* title_bar = gtk_window_get_titlebar(win);
  if (title_bar != nullptr && !GTK_IS_HEADER_BAR(title_bar)) title_bar = nullptr;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(win));
  if (box != nullptr && !GTK_IS_BOX(box)) box = nullptr;
  GtkWidget* bar = menu_bar_in(title_bar);
  if (bar == nullptr) bar = menu_bar_in(box);
  if (bar == nullptr) return;
  const bool in_title_bar = title_bar != nullptr && gtk_window_get_decorated(win) && !full_screen;
  GtkWidget* target = in_title_bar ? title_bar : box;
  if (target == nullptr || gtk_widget_get_parent(bar) == target) return;
  GObjectPtr<GtkWidget> keep = retain(bar);  // not freed between the two containers
  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(bar)), bar);
  if (in_title_bar) {
    gtk_header_bar_pack_start(GTK_HEADER_BAR(target), bar);
  } else {
    gtk_box_pack_start(GTK_BOX(target), bar, FALSE, FALSE, 0);
  }
}

bool is_full_screen(GtkWindow* win) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

gboolean on_state_for_menu_bar(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
  guarded("the menu bar's place", [&] {
    place_menu_bar(GTK_WINDOW(widget), (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  return FALSE;
}

void on_decorated_for_menu_bar(GObject* object, GParamSpec*, gpointer) {
  guarded("the menu bar's place", [&] { place_menu_bar(GTK_WINDOW(object), is_full_screen(GTK_WINDOW(object))); });
}

}  // namespace

void attach_menu_bar(NativeWindow& native, GtkWidget* box, const Menu& menu) {
  GtkWindow* win = gtk_window(native);
  GObjectPtr<GtkAccelGroup> group(gtk_accel_group_new());
  gtk_window_add_accel_group(win, group.get());  // the window keeps its own reference
  GtkWidget* bar = gtk_menu_bar_new();
  // Menus take the style of where their bar sits, and the theme gives separators in a header bar
  // a margin above and below: the menus look the same in either place (and a menu opened just
  // after the bar moved is not sized for its old look). In the title bar, the bar draws no line
  // under itself.
  GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
  static constexpr char kMenuStyle[] =
      "separator { margin-top: 0; margin-bottom: 0; } headerbar menubar { box-shadow: none; }";
  if (!gtk_css_provider_load_from_data(style.get(), kMenuStyle, -1, nullptr)) style.reset();
  GtkStyleProvider* provider = style ? GTK_STYLE_PROVIDER(style.get()) : nullptr;
  if (provider != nullptr) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  MenuItemsOptions options;
  options.accelerators = group.get();
  options.separator_style = provider;
  options.on_item = [weak = native.weak_from_this()](GtkWidget* item, const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::Predefined) {
      connect_action(item, {weak, {}, entry.predefined});
    } else {
      connect_action(item, {weak, entry.id, std::nullopt});
    }
  };
  // Cannot fail: run() refused a menu with a shortcut that does not parse before any window.
  (void)append_menu_items(GTK_MENU_SHELL(bar), menu, options);
  gtk_widget_show_all(bar);  // the header bar it may go to is shown already
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  place_menu_bar(win, is_full_screen(win));
  native.signals.push_back(connect_signal(win, "window-state-event", &on_state_for_menu_bar, nullptr));
  native.signals.push_back(connect_signal(win, "notify::decorated", &on_decorated_for_menu_bar, nullptr));
  native.signals.push_back(connect_signal(win, "key-press-event", &on_key_press, &native));
}

}  // namespace platform::gtk
