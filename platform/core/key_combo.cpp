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

}  // namespace platform
