// One key combination, three spellings: the menu's accelerator text the tray shows, GTK's notation
// keybinder grabs on X11, and the trigger the Wayland shortcut portal is asked for. The three must
// name the same keys, or the tray would show one shortcut while another is bound. And the
// accelerators of the menu grammar as GTK keys: every accelerator of the program's menus as they
// are built, the spellings the grammar allows, and texts that must be refused before any window is
// built.
#include "key_spelling.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_app.hpp"
#include "menu.hpp"
#include "platform/key_combo.hpp"
#include "platform/menu.hpp"
#include "scratch_dir.hpp"
#include "tray.hpp"

namespace platform::gtk {
namespace {

struct Case {
  KeyCombo keys;
  std::string menu;
  std::optional<std::string> gtk;
  std::optional<std::string> portal;
};

TEST(ShortcutNotation, EachSpellingNamesTheSameKeys) {
  const std::vector<Case> cases = {
      {{.alt = true, .shift = true, .key = "Space"}, "Alt+Shift+Space", "<Alt><Shift>space", "ALT+SHIFT+space"},
      {{.ctrl = true, .key = "Q"}, "Ctrl+Q", "<Control>q", "CTRL+q"},
      // Key names the desktop spells its own way.
      {{.super = true, .key = "Enter"}, "Super+Enter", "<Super>Return", "LOGO+Return"},
      {{.ctrl = true, .key = ","}, "Ctrl+,", "<Control>comma", "CTRL+comma"},
      {{.ctrl = true, .key = "Plus"}, "Ctrl+Plus", "<Control>plus", "CTRL+plus"},
      {{.key = "F5"}, "F5", "F5", "F5"},
      // Every modifier, each spelled once and in the same order.
      {{.ctrl = true, .alt = true, .shift = true, .super = true, .key = "PageDown"},
       "Ctrl+Alt+Shift+Super+PageDown",
       "<Control><Alt><Shift><Super>Page_Down",
       "CTRL+ALT+SHIFT+LOGO+Page_Down"},
      // No key, or one no accelerator knows: nothing to grab or ask for.
      {{}, "", std::nullopt, std::nullopt},
      {{.alt = true, .key = ""}, "Alt+", std::nullopt, std::nullopt},
      {{.alt = true, .key = "nosuchkey"}, "Alt+nosuchkey", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    EXPECT_EQ(accelerator_text(c.keys), c.menu);
    EXPECT_EQ(gtk_accelerator(c.keys), c.gtk);
    EXPECT_EQ(portal_trigger(c.keys), c.portal);
    // GTK reads its notation as the very keys the menu's text stands for.
    if (!c.gtk) continue;
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(c.gtk->c_str(), &key, &modifiers);
    auto menu = parse_accelerator(c.menu);
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(key, menu->key);
    EXPECT_EQ(modifiers, menu->modifiers);
  }
}

constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kAltShift = static_cast<GdkModifierType>(GDK_MOD1_MASK | GDK_SHIFT_MASK);

// The accelerators of `menu` and its submenus, in order.
void collect_accelerators(const Menu& menu, std::vector<std::string>& out) {
  for (const auto& entry : menu) {
    if (!entry.accelerator.empty()) out.push_back(entry.accelerator);
    collect_accelerators(entry.children, out);
  }
}

TEST(Accelerator, EveryAcceleratorOfTheBuiltMenusIsAKeyGtkTakes) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  auto bar = vemra::menu::build(app);
  ASSERT_TRUE(bar.ok()) << bar.message();
  const std::vector<std::pair<std::string, Menu>> menus = {{"menu bar", *bar},
                                                           {"status-bar menu", vemra::tray::config().menu}};
  for (const auto& [name, menu] : menus) {
    SCOPED_TRACE(name);
    std::vector<std::string> accelerators;
    collect_accelerators(menu, accelerators);
    ASSERT_FALSE(accelerators.empty());
    EXPECT_TRUE(platform::check_menu_accelerators(menu).ok());
    std::set<std::pair<guint, GdkModifierType>> keys;
    for (const auto& text : accelerators) {
      SCOPED_TRACE(text);
      auto parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok()) << parsed.message();
      EXPECT_TRUE(gtk_accelerator_valid(parsed->key, parsed->modifiers));
      EXPECT_TRUE(keys.emplace(parsed->key, parsed->modifiers).second) << "two items of one menu share a key";
    }
  }
}

TEST(Accelerator, ParsesTheGrammarsSpellings) {
  struct Case {
    std::string text;
    guint key;
    GdkModifierType modifiers;
  };
  const std::vector<Case> cases = {
      {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"CmdOrCtrl+N", GDK_KEY_n, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Shift+N", GDK_KEY_n, kCtrlShift},
      {"CmdOrCtrl+1", GDK_KEY_1, GDK_CONTROL_MASK},
      {"CmdOrCtrl+K", GDK_KEY_k, GDK_CONTROL_MASK},
      {"CmdOrCtrl+\\", GDK_KEY_backslash, GDK_CONTROL_MASK},
      {"CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK},
      {"CmdOrCtrl+0", GDK_KEY_0, GDK_CONTROL_MASK},
      {"CmdOrCtrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
      {"CmdOrCtrl+-", GDK_KEY_minus, GDK_CONTROL_MASK},
      {"CmdOrCtrl+[", GDK_KEY_bracketleft, GDK_CONTROL_MASK},
      {"CmdOrCtrl+]", GDK_KEY_bracketright, GDK_CONTROL_MASK},
      {"Alt+Shift+Space", GDK_KEY_space, kAltShift},
      {"cmdorctrl+shift+n", GDK_KEY_n, kCtrlShift},
      {"Ctrl+Shift+Z", GDK_KEY_z, kCtrlShift},
      {"Control+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Option+Up", GDK_KEY_Up, GDK_MOD1_MASK},
      {"Super+Escape", GDK_KEY_Escape, GDK_SUPER_MASK},
      {"F11", GDK_KEY_F11, kNone},
      {"f24", GDK_KEY_F24, kNone},
      {"A", GDK_KEY_a, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->modifiers, c.modifiers);
  }
}

TEST(Accelerator, RefusesWhatIsNotAnAccelerator) {
  for (const std::string text : {"", "CmdOrCtrl+", "+Q", "Hyper+Q", "CmdOrCtrl+Shift", "Ctrl+F0", "Ctrl+F25",
                                 "Ctrl+Fx", "Ctrl+é", "Ctrl+QQ", "Ctrl++Q", "Ctrl+ "}) {
    SCOPED_TRACE(text);
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.message(), "Invalid accelerator `" + text + "`");
  }
}

TEST(Accelerator, MenuCheckFindsABadAcceleratorInASubmenu) {
  Menu good = {MenuEntry::submenu("File", {MenuEntry::item("new", "New", "CmdOrCtrl+N"), MenuEntry::separator(),
                                           MenuEntry::predefined_item(PredefinedItem::Copy)})};
  EXPECT_TRUE(check_menu_accelerators(good).ok());
  Menu bad = good;
  bad.push_back(MenuEntry::submenu("View", {MenuEntry::item("zoom", "Zoom", "CmdOrCtrl+Wheel")}));
  auto checked = check_menu_accelerators(bad);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.message(), "Invalid accelerator `CmdOrCtrl+Wheel`");
}

}  // namespace
}  // namespace platform::gtk
