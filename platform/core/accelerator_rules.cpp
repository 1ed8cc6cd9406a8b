/*
 * Reads accelerator strings such as "CmdOrCtrl+Shift+F5" into AcceleratorKeys and checks every
 * accelerator in a menu tree. read_accelerator splits the text on '+', hands every part but the
 * last to add_modifier and the last to set_key, and both of them compare names without regard to
 * ASCII case. check_menu_accelerators walks submenus recursively and stops at the first
 * accelerator that does not read, returning that error unchanged.
 */
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.hpp"
#include "platform/text.hpp"

namespace platform {

namespace {

using text::equals_ignoring_ascii_case;

// Adds the modifier named `name` to `keys`; false when it names none.
bool add_modifier(std::string_view name, AcceleratorKeys& keys) {
  // Each row ties a name to the flag it sets through a member pointer, so several aliases can set
  // one flag.
  struct Row {
    std::string_view name;
    bool AcceleratorKeys::*flag;
  };
  // CmdOrCtrl and CommandOrControl set control, while Cmd, Command and Meta set super.
  static constexpr std::array kModifiers = {
      Row{"CmdOrCtrl", &AcceleratorKeys::control}, Row{"CommandOrControl", &AcceleratorKeys::control},
      Row{"Ctrl", &AcceleratorKeys::control},      Row{"Control", &AcceleratorKeys::control},
      Row{"Shift", &AcceleratorKeys::shift},       Row{"Alt", &AcceleratorKeys::alt},
      Row{"Option", &AcceleratorKeys::alt},        Row{"Super", &AcceleratorKeys::super},
      Row{"Cmd", &AcceleratorKeys::super},         Row{"Command", &AcceleratorKeys::super},
      Row{"Meta", &AcceleratorKeys::super},
  };
  for (const auto& row : kModifiers) {
    if (equals_ignoring_ascii_case(row.name, name)) {
      // A repeated modifier, as in "Ctrl+Control+A", sets the same flag again and is not an error.
      keys.*row.flag = true;
      return true;
    }
  }
  return false;
}

// Sets the key named `name` in `keys`; false when it names none.
bool set_key(std::string_view name, AcceleratorKeys& keys) {
  // Only bytes 0x21 to 0x7e pass, so a space must be spelled "Space", and a lone "+" becomes the
  // character '+'.
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) {  // one printable ASCII character
    keys.key = AcceleratorKey::Character;
    keys.character = name[0];
    return true;
  }
  struct Row {
    std::string_view name;
    AcceleratorKey key;
  };
  static constexpr std::array kKeys = {
      Row{"Space", AcceleratorKey::Space},         Row{"Plus", AcceleratorKey::Plus},
      Row{"Tab", AcceleratorKey::Tab},             Row{"Enter", AcceleratorKey::Return},
      Row{"Return", AcceleratorKey::Return},       Row{"Escape", AcceleratorKey::Escape},
      Row{"Esc", AcceleratorKey::Escape},          Row{"Backspace", AcceleratorKey::Backspace},
      Row{"Delete", AcceleratorKey::Delete},       Row{"Insert", AcceleratorKey::Insert},
      Row{"Home", AcceleratorKey::Home},           Row{"End", AcceleratorKey::End},
      Row{"PageUp", AcceleratorKey::PageUp},       Row{"PageDown", AcceleratorKey::PageDown},
      Row{"Up", AcceleratorKey::Up},               Row{"Down", AcceleratorKey::Down},
      Row{"Left", AcceleratorKey::Left},           Row{"Right", AcceleratorKey::Right},
  };
  for (const auto& row : kKeys) {
    if (equals_ignoring_ascii_case(row.name, name)) {
      keys.key = row.key;
      return true;
    }
  }
  // F1 to F24.
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return false;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // F0 and F25 to F99 are refused; "F01" reads as 1 and is accepted.
  if (number < 1 || number > 24) return false;
  keys.key = AcceleratorKey::Function;
  keys.function = number;
  return true;
}

}  // namespace

Result<AcceleratorKeys> read_accelerator(std::string_view text) {
  const auto invalid = [&] { return fail("Invalid accelerator `" + std::string(text) + "`"); };
  // Split on "+"; a "+" right after the last separator is the plus key itself ("Ctrl++").
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    // A '+' that starts the remaining text and is also its last character is the key: "Ctrl++"
    // gives "Ctrl" and "+", and "+" alone gives "+". Elsewhere an empty part is kept and refused
    // later, so "Ctrl+" gives "Ctrl" and "" and fails in set_key.
    if (plus == start && plus + 1 == text.size()) {
      parts.push_back(text.substr(plus));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  AcceleratorKeys keys;
  // Every part before the last must be a modifier; with a single part there are none, so "A" reads
  // with no modifiers.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!add_modifier(parts[i], keys)) return invalid();
  }
  // parts is never empty here, since the loop pushes a part before each break.
  if (!set_key(parts.back(), keys)) return invalid();
  return keys;
}

Result<void> check_menu_accelerators(const Menu& menu) {
  for (const auto& entry : menu) {
    // Only items' accelerators are read, and an empty one means the item has none.
    if (entry.kind == MenuEntry::Kind::Item && !entry.accelerator.empty()) {
      if (auto read = read_accelerator(entry.accelerator); !read) return read.error();
    }
    if (entry.kind == MenuEntry::Kind::Submenu) {
      // The first error in a submenu ends the walk, so errors come in menu order, depth first.
      if (auto checked = check_menu_accelerators(entry.children); !checked) return checked;
    }
  }
  return {};
}

}  // namespace platform
