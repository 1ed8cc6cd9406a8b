// One key combination, three spellings: the menu's accelerator text the tray shows, GTK's notation
// keybinder grabs on X11, and the trigger the Wayland shortcut portal is asked for. The three must
// name the same keys, or the tray would show one shortcut while another is bound.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "key_spelling.hpp"
#include "platform/key_combo.hpp"

namespace {

using platform::KeyCombo;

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
    EXPECT_EQ(platform::accelerator_text(c.keys), c.menu);
    EXPECT_EQ(platform::gtk::gtk_accelerator(c.keys), c.gtk);
    EXPECT_EQ(platform::gtk::portal_trigger(c.keys), c.portal);
    // GTK reads its notation as the very keys the menu's text stands for.
    if (!c.gtk) continue;
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(c.gtk->c_str(), &key, &modifiers);
    auto menu = platform::gtk::parse_accelerator(c.menu);
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(key, menu->key);
    EXPECT_EQ(modifiers, menu->modifiers);
  }
}

}  // namespace
