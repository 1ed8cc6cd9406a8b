// The toolkit-free spellings of a key combination: the menu's accelerator grammar and the symbols
// the web app shows.
#include "platform/key_combo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::KeyCombo;

TEST(KeyCombo, SpellingsKeepOneModifierOrder) {
  struct Case {
    KeyCombo keys;
    std::string accelerator;
    std::string symbols;
  };
  const std::vector<Case> cases = {
      {{.alt = true, .shift = true, .key = "Space"}, "Alt+Shift+Space", "⌥⇧Space"},
      {{.ctrl = true, .key = "Q"}, "Ctrl+Q", "⌃Q"},
      {{.ctrl = true, .alt = true, .shift = true, .super = true, .key = "N"}, "Ctrl+Alt+Shift+Super+N", "⌃⌥⇧⌘N"},
      {{.super = true, .key = ","}, "Super+,", "⌘,"},
      {{.key = "F5"}, "F5", "F5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(platform::accelerator_text(c.keys), c.accelerator);
    EXPECT_EQ(platform::symbol_text(c.keys), c.symbols);
  }
}

}  // namespace
