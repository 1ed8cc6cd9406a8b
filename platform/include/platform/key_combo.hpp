#pragma once
// A key with the modifiers held with it, in no toolkit's notation: the program names a key
// combination once in this form, and each backend spells it the way its toolkit or desktop
// service reads it.
#include <string>

namespace platform {

struct KeyCombo {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // Named as in the menu's accelerators: one printable character ("N", ","), or "Space", "Plus",
  // "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
  // "PageDown", "Up", "Down", "Left", "Right", "F1" to "F24".
  std::string key;

  bool operator==(const KeyCombo&) const = default;
};

// The combination in the menu's accelerator grammar, modifiers in the order Ctrl, Alt, Shift,
// Super: {.alt = true, .shift = true, .key = "Space"} is "Alt+Shift+Space".
[[nodiscard]] std::string accelerator_text(const KeyCombo& keys);

// The combination as the web app shows shortcuts: the modifiers' symbols in the order Control,
// Option, Shift, Command, then the key's name: {.alt = true, .shift = true, .key = "Space"} is
// "⌥⇧Space".
[[nodiscard]] std::string symbol_text(const KeyCombo& keys);

}  // namespace platform
