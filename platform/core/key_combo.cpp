/*
 * Renders a KeyCombo as text, with modifiers always in the order Ctrl, Alt, Shift, Super. Ctrl and
 * Shift with key "S" give "Ctrl+Shift+S" as words or "⌃⇧S" as symbols.
 */
#include "platform/key_combo.hpp"

namespace platform {

std::string accelerator_text(const KeyCombo& keys) {
  std::string text;
  if (keys.ctrl) text += "Ctrl+";
  if (keys.alt) text += "Alt+";
  if (keys.shift) text += "Shift+";
  if (keys.super) text += "Super+";
  return text + keys.key;
}

std::string symbol_text(const KeyCombo& keys) {
  std::string text;
  if (keys.ctrl) text += "⌃";
  if (keys.alt) text += "⌥";
  if (keys.shift) text += "⇧";
  if (keys.super) text += "⌘";
  return text + keys.key;
}

}  // namespace platform
