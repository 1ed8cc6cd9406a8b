#include "key_spelling.hpp"

#include <utility>

#include "platform/menu.hpp"

namespace platform::gtk {

namespace {

// The toolkit's key for a key of the menu's grammar.
guint gdk_key(const AcceleratorKeys& keys) {
  switch (keys.key) {
    case AcceleratorKey::Character:
      // Letters are stored lower-case, as GTK's accelerators expect; Shift is a modifier of its own.
      return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(keys.character)));
    case AcceleratorKey::Function:
      return GDK_KEY_F1 + static_cast<guint>(keys.function - 1);
    case AcceleratorKey::Space: return GDK_KEY_space;
    case AcceleratorKey::Plus: return GDK_KEY_plus;
    case AcceleratorKey::Tab: return GDK_KEY_Tab;
    case AcceleratorKey::Return: return GDK_KEY_Return;
    case AcceleratorKey::Escape: return GDK_KEY_Escape;
    case AcceleratorKey::Backspace: return GDK_KEY_BackSpace;
    case AcceleratorKey::Delete: return GDK_KEY_Delete;
    case AcceleratorKey::Insert: return GDK_KEY_Insert;
    case AcceleratorKey::Home: return GDK_KEY_Home;
    case AcceleratorKey::End: return GDK_KEY_End;
    case AcceleratorKey::PageUp: return GDK_KEY_Page_Up;
    case AcceleratorKey::PageDown: return GDK_KEY_Page_Down;
    case AcceleratorKey::Up: return GDK_KEY_Up;
    case AcceleratorKey::Down: return GDK_KEY_Down;
    case AcceleratorKey::Left: return GDK_KEY_Left;
    case AcceleratorKey::Right: return GDK_KEY_Right;
  }
  return 0;
}

// How a notation writes each held modifier; they come in this order, then GDK's name of the key.
struct ModifierSpelling {
  const char* control;
  const char* alt;
  const char* shift;
  const char* super;
};

// `keys` in a notation built on GDK's key names; nothing for a key GDK has no name for.
std::optional<std::string> spell_keys(const KeyCombo& keys, const ModifierSpelling& spelling) {
  auto parsed = parse_accelerator(accelerator_text(keys));
  const char* key_name = parsed ? gdk_keyval_name(parsed->key) : nullptr;
  if (key_name == nullptr) return std::nullopt;
  std::string text;
  const std::pair<GdkModifierType, const char*> names[] = {{GDK_CONTROL_MASK, spelling.control},
                                                           {GDK_MOD1_MASK, spelling.alt},
                                                           {GDK_SHIFT_MASK, spelling.shift},
                                                           {GDK_SUPER_MASK, spelling.super}};
  for (const auto& [mask, name] : names) {
    if ((parsed->modifiers & mask) != 0) text += name;
  }
  return text + key_name;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto keys = read_accelerator(text);
  if (!keys) return keys.error();
  Accelerator accelerator;
  const auto add = [&](bool held, GdkModifierType modifier) {
    if (held) accelerator.modifiers = static_cast<GdkModifierType>(accelerator.modifiers | modifier);
  };
  add(keys->control, GDK_CONTROL_MASK);
  add(keys->shift, GDK_SHIFT_MASK);
  add(keys->alt, GDK_MOD1_MASK);
  add(keys->super, GDK_SUPER_MASK);
  accelerator.key = gdk_key(*keys);
  if (accelerator.key == 0) return fail("Invalid accelerator `" + std::string(text) + "`");
  return accelerator;
}

std::optional<std::string> gtk_accelerator(const KeyCombo& keys) {
  // The global key is the key the tray's item shows.
  return spell_keys(keys, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
}

std::optional<std::string> portal_trigger(const KeyCombo& keys) {
  // The desktop is asked for the key the tray's item shows.
  return spell_keys(keys, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"});
}

}  // namespace platform::gtk
