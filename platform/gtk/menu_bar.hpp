#pragma once
// The application menu as a GtkMenuBar in the window's title bar (above the webview where that
// bar is hidden), and the key routing that lets the page see every key press before the menu's
// accelerators do.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/key_combo.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

struct NativeWindow;

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// An accelerator of the menu's grammar (platform::read_accelerator) as GTK's key and modifiers.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

// How a notation writes each held modifier; they come in this order, then GDK's name of the key.
struct ModifierSpelling {
  const char* control;
  const char* alt;
  const char* shift;
  const char* super;
};

// `keys` in a notation built on GDK's key names (GTK's accelerators, the shortcut portal's
// triggers), read by the menu's own reader so that it names the key a menu item shows; nothing
// for a key GDK has no name for.
[[nodiscard]] std::optional<std::string> spell_keys(const KeyCombo& keys, const ModifierSpelling& spelling);

// Builds the bar from `menu` and routes the window's keys page first. The bar goes to the start
// of the window's header bar (set before this call) while that is shown, and to the top of
// `box`, the window's content above the webview, in full screen, without decorations, or in a
// window without a header bar of the program's own.
// Custom items reach the program's on_menu handler with their id; predefined items act on this
// window and its webview. Labels are shown literally. Main thread.
void attach_menu_bar(NativeWindow& window, GtkWidget* box, const Menu& menu);

}  // namespace platform::gtk
