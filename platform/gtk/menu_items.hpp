#pragma once
// Menu items from the program's menu data: the one builder behind the window's menu bar and the
// status-bar item's menu. Each caller says what differs: what an item does when chosen, where
// its shortcuts go, how separators look.
#include <gtk/gtk.h>

#include <functional>

#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

struct MenuItemsOptions {
  // The group the items' shortcuts are added to; a window that holds it binds them, otherwise
  // they are only shown beside the items. nullptr: no shortcuts at all.
  GtkAccelGroup* accelerators = nullptr;
  // Added to every separator; nullptr: the theme's own look.
  GtkStyleProvider* separator_style = nullptr;
  // Whether the toolkit's own items (Copy, Full Screen ...) are built; left out otherwise.
  bool predefined = true;
  // Connects one item that can be chosen (a custom or a toolkit item) to what it does.
  std::function<void(GtkWidget* item, const MenuEntry& entry)> on_item;
};

// Appends `entries` to `shell`, submenus with what they hold. Labels are shown as written; an
// entry marked not enabled is insensitive, a submenu with all it holds. Fails on a shortcut that
// does not parse; what was appended before it stays in the shell, which owns it.
[[nodiscard]] Result<void> append_menu_items(GtkMenuShell* shell, const Menu& entries, const MenuItemsOptions& options);

}  // namespace platform::gtk
