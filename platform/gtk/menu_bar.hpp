#pragma once
// The application menu as a GtkMenuBar in the window's title bar (above the webview where that
// bar is hidden), and the key routing that lets the page see every key press before the menu's
// accelerators do.
#include <gtk/gtk.h>

#include "platform/menu.hpp"

namespace platform::gtk {

struct NativeWindow;

// Builds the bar from `menu` and routes the window's keys page first. The bar goes to the start
// of the window's header bar (set before this call) while that is shown, and to the top of
// `box`, the window's content above the webview, in full screen, without decorations, or in a
// window without a header bar of the program's own.
// Custom items reach the program's on_menu handler with their id; predefined items act on this
// window and its webview. Labels are shown literally. Main thread.
void attach_menu_bar(NativeWindow& window, GtkWidget* box, const Menu& menu);

}  // namespace platform::gtk
