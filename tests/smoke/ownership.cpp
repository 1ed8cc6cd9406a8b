// The status-bar menu built for real. Handlers on objects that can outlive the C++ object that
// connected them: a case lets something else keep the object, destroys the owner, then fires the
// signal; the handler must not run, since it would reach the owner's freed state. And what the
// menu shows of its entries. Run by run_ownership.sh under Xvfb.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "gobject_ptr.hpp"
#include "platform/menu.hpp"
#include "tray_icon.hpp"
#include "square_icon.hpp"

namespace {

using platform::gtk::GObjectPtr;
using platform::gtk::retain;

using vemra::testing::kSquareIconPng;
using vemra::testing::kSquareIconSvg;

std::set<GtkWidget*> menus() {
  std::set<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child != nullptr && GTK_IS_MENU(child)) found.insert(child);
  }
  g_list_free(toplevels);
  return found;
}

// The menu the status-bar item built, from the menus that appeared while it was made (its
// submenus hang from an item of it).
GObjectPtr<GtkWidget> new_menu(const std::set<GtkWidget*>& before) {
  GObjectPtr<GtkWidget> menu;
  for (GtkWidget* m : menus()) {
    if (!before.contains(m) && gtk_menu_get_attach_widget(GTK_MENU(m)) == nullptr) menu = retain(m);
  }
  return menu;
}

// The status-bar menu is shared with the indicator and its D-Bus exporter, which may keep it
// after the status-bar item is gone; a panel can still activate an item then.
bool tray_menu_outlives_item(const std::filesystem::path& dir) {
  platform::TrayConfig config{"ownership-tray", kSquareIconSvg, kSquareIconPng, "Ownership",
                              {platform::MenuEntry::item("quit", "Quit")}};
  int chosen = 0;
  const std::set<GtkWidget*> before = menus();
  auto icon = platform::gtk::TrayIcon::create(dir / "tray", config, [&](const std::string&) { ++chosen; });
  if (!icon) {
    std::printf("OWNERSHIP FAIL tray: not created: %s\n", icon.message().c_str());
    return false;
  }
  GObjectPtr<GtkWidget> menu = new_menu(before);
  GList* children = menu ? gtk_container_get_children(GTK_CONTAINER(menu.get())) : nullptr;
  GObjectPtr<GtkWidget> item = children != nullptr ? retain(GTK_WIDGET(children->data)) : GObjectPtr<GtkWidget>();
  g_list_free(children);
  if (!item) {
    std::printf("OWNERSHIP FAIL tray: no menu item found\n");
    return false;
  }
  // While the item lives, a choice reaches the program.
  gtk_menu_item_activate(GTK_MENU_ITEM(item.get()));
  const int while_alive = chosen;
  (*icon).reset();
  gtk_menu_item_activate(GTK_MENU_ITEM(item.get()));
  const bool ok = while_alive == 1 && chosen == 1;
  std::printf("OWNERSHIP %s tray: choices while alive %d, after it went %d\n", ok ? "ok  " : "FAIL", while_alive,
              chosen - while_alive);
  return ok;
}

// A submenu marked not enabled cannot be opened, as in the menu bar; one that is enabled can.
bool tray_disabled_submenu_is_insensitive(const std::filesystem::path& dir) {
  platform::MenuEntry closed = platform::MenuEntry::submenu("Closed", {platform::MenuEntry::item("inner", "Inner")});
  closed.enabled = false;
  const platform::Menu entries = {platform::MenuEntry::submenu("Open", {platform::MenuEntry::item("a", "A")}),
                                  closed, platform::MenuEntry::item("quit", "Quit")};
  platform::TrayConfig config{"ownership-submenu", kSquareIconSvg, kSquareIconPng, "Submenus", entries};
  const std::set<GtkWidget*> before = menus();
  auto icon = platform::gtk::TrayIcon::create(dir / "submenu", config, [](const std::string&) {});
  if (!icon) {
    std::printf("OWNERSHIP FAIL submenu: not created: %s\n", icon.message().c_str());
    return false;
  }
  GObjectPtr<GtkWidget> menu = new_menu(before);
  std::string shown;  // "label:sensitive" for each line, "+" where it opens a submenu
  GList* children = menu ? gtk_container_get_children(GTK_CONTAINER(menu.get())) : nullptr;
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    const char* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
    const bool opens = GTK_IS_MENU_ITEM(item) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) != nullptr;
    shown += std::string(shown.empty() ? "" : " ") + (label != nullptr ? label : "?") + (opens ? "+" : "") + ":" +
             (gtk_widget_get_sensitive(item) ? "1" : "0");
  }
  g_list_free(children);
  const bool ok = shown == "Open+:1 Closed+:0 Quit:1";
  std::printf("OWNERSHIP %s submenu: %s\n", ok ? "ok  " : "FAIL", shown.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("OWNERSHIP FAIL no display\n");
    return 1;
  }
  platform::gtk::GCharPtr made(g_dir_make_tmp("vemra-ownership-XXXXXX", nullptr));
  if (!made) {
    std::printf("OWNERSHIP FAIL no temporary folder\n");
    return 1;
  }
  const std::filesystem::path dir(made.get());
  bool ok = tray_menu_outlives_item(dir);
  ok = tray_disabled_submenu_is_insensitive(dir) && ok;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("OWNERSHIP RESULT %s\n", ok ? "ok" : "FAIL");
  return ok ? 0 : 1;
}
