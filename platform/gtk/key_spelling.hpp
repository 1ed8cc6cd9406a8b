#pragma once
// Keys of the menu's accelerator grammar as GDK keys, and spelled in the notations built on GDK's
// key names: GTK's accelerators (keybinder's grab on X11) and the shortcut portal's triggers.
// Each spelling is read by the menu's own reader, so it names the key a menu item shows.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/key_combo.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// An accelerator of the menu's grammar (platform::read_accelerator) as GTK's key and modifiers.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

// The keys in GTK's accelerator notation, as keybinder reads it: Alt+Shift+Space is
// "<Alt><Shift>space"; nullopt when the key has no name the menu's accelerators know.
[[nodiscard]] std::optional<std::string> gtk_accelerator(const KeyCombo& keys);

// The keys in the portal's trigger notation: Alt+Shift+Space is "ALT+SHIFT+space"; nullopt when
// the key has no name the menu's accelerators know.
[[nodiscard]] std::optional<std::string> portal_trigger(const KeyCombo& keys);

}  // namespace platform::gtk
