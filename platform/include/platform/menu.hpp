#pragma once
// Menus as plain data: the application menu bar and the status-bar menu are built from it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Items whose label, shortcut and action come from the toolkit.
enum class PredefinedItem {
  Hide,
  HideOthers,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
};

struct MenuEntry {
  enum class Kind { Item, Separator, Predefined, Submenu };
  Kind kind = Kind::Item;
  std::string id;           // Item
  std::string label;        // Item, Submenu; shown literally (no mnemonics, no markup)
  std::string accelerator;  // Item: e.g. "CmdOrCtrl+Shift+N"; empty for none
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::Hide;  // Predefined
  std::vector<MenuEntry> children;                   // Submenu

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {},
                        bool enabled = true) {
    MenuEntry e;
    e.kind = Kind::Item;
    e.id = std::move(id);
    e.label = std::move(label);
    e.accelerator = std::move(accelerator);
    e.enabled = enabled;
    return e;
  }
  static MenuEntry separator() {
    MenuEntry e;
    e.kind = Kind::Separator;
    return e;
  }
  static MenuEntry predefined_item(PredefinedItem which) {
    MenuEntry e;
    e.kind = Kind::Predefined;
    e.predefined = which;
    return e;
  }
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
    MenuEntry e;
    e.kind = Kind::Submenu;
    e.label = std::move(label);
    e.children = std::move(children);
    return e;
  }
};

// A menu bar is a list of submenus; a status-bar menu is a flat list of entries.
using Menu = std::vector<MenuEntry>;

struct TrayConfig {
  std::string id;               // the icon's id
  // A template image: a one-colour SVG whose shape alone counts; panels recolour it to suit.
  std::string icon_svg;
  // The same image as a PNG, for the toolkit's own status icon where no panel hosts the item.
  std::string icon_png;
  std::string tooltip;
  Menu menu;
};

// The status-bar item's rules, the same on every backend. One item at most: a new one needs none
// to exist (`exists`) and an id that is non-empty and has no '/' (it names the icon's files).
[[nodiscard]] Result<void> check_new_tray(const TrayConfig& config, bool exists);
// Changing the item when there is none, or a line of its menu it does not have.
inline constexpr std::string_view kNoTrayText = "There is no status-bar item";
[[nodiscard]] std::string no_tray_item_text(std::string_view id);

// An accelerator in the menu's grammar: modifiers and one key joined by "+" ("CmdOrCtrl+Shift+N",
// "CmdOrCtrl+\\", "Ctrl++", "Alt+Shift+Space", "F11"), names case-insensitive. Every backend reads
// accelerators here and only maps the keys to its toolkit's. CmdOrCtrl is Ctrl; Cmd, Command,
// Super and Meta are the Super key; Option is Alt.
enum class AcceleratorKey {
  Character,  // one printable ASCII character, as written
  Function,   // F1 to F24
  Space, Plus, Tab, Return, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right,
};
struct AcceleratorKeys {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  AcceleratorKey key = AcceleratorKey::Character;
  char character = 0;  // Character
  int function = 0;    // Function: 1 to 24
};
// Otherwise "Invalid accelerator `...`".
[[nodiscard]] Result<AcceleratorKeys> read_accelerator(std::string_view text);
// Every item's accelerator, submenus included: the first that is not in the grammar.
[[nodiscard]] Result<void> check_menu_accelerators(const Menu& menu);

}  // namespace platform
