#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/menu.hpp"

namespace platform {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_modifier(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kModifiers = {
      "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Shift", "Alt", "Option", "Super", "Cmd", "Command", "Meta",
  };
  for (auto modifier : kModifiers) {
    if (same_name(modifier, name)) return true;
  }
  return false;
}

bool is_key(std::string_view name) {
  if (name.size() == 1) return name[0] > 0x20 && name[0] < 0x7f;  // one printable ASCII character
  static constexpr std::array<std::string_view, 18> kKeys = {
      "Space", "Plus", "Tab",  "Enter", "Return", "Escape", "Esc",  "Backspace", "Delete",
      "Insert", "Home", "End", "PageUp", "PageDown", "Up",   "Down", "Left",      "Right",
  };
  for (auto key : kKeys) {
    if (same_name(key, name)) return true;
  }
  // F1 to F24.
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return false;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 24;
}

}  // namespace

Result<void> check_accelerator(std::string_view text) {
  // Split on "+"; a "+" right after the last separator is the plus key itself ("Ctrl++").
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    if (plus == start && plus + 1 == text.size()) {
      parts.push_back(text.substr(plus));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  bool valid = is_key(parts.back());
  for (std::size_t i = 0; valid && i + 1 < parts.size(); ++i) valid = is_modifier(parts[i]);
  if (!valid) return fail("Invalid accelerator `" + std::string(text) + "`");
  return {};
}

Result<void> check_menu_accelerators(const Menu& menu) {
  for (const auto& entry : menu) {
    if (entry.kind == MenuEntry::Kind::Item && !entry.accelerator.empty()) {
      if (auto valid = check_accelerator(entry.accelerator); !valid) return valid;
    }
    if (entry.kind == MenuEntry::Kind::Submenu) {
      if (auto valid = check_menu_accelerators(entry.children); !valid) return valid;
    }
  }
  return {};
}

}  // namespace platform
