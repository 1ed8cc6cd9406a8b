// The desktop's colour scheme as the Settings portal sends it (ReadOne's and SettingChanged's one
// variant box, the older Read's two), and which of the page's choice and the desktop's preference
// GTK's prefer-dark setting gets.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

#include "color_scheme.hpp"
#include "gobject_ptr.hpp"

namespace {

using platform::Theme;
using platform::gtk::desktop_scheme_of;
using platform::gtk::DesktopScheme;
using platform::gtk::GVariantPtr;
using platform::gtk::prefer_dark;

TEST(ColorScheme, ReadsThePortalsValueInOneOrTwoBoxesAndIgnoresOtherTypes) {
  struct Case {
    const char* value;  // GVariant text
    std::optional<DesktopScheme> expected;
  };
  const Case cases[] = {
      // ReadOne and SettingChanged: "v" holding "u".
      {"<uint32 0>", DesktopScheme::NoPreference},
      {"<uint32 1>", DesktopScheme::PreferDark},
      {"<uint32 2>", DesktopScheme::PreferLight},
      // Read: "v" holding "v" holding "u".
      {"<<uint32 1>>", DesktopScheme::PreferDark},
      {"<<uint32 2>>", DesktopScheme::PreferLight},
      {"<<uint32 0>>", DesktopScheme::NoPreference},
      // Numbers the portal does not define mean no preference.
      {"<uint32 3>", DesktopScheme::NoPreference},
      {"<<uint32 4294967295>>", DesktopScheme::NoPreference},
      // Anything else tells nothing.
      {"uint32 1", std::nullopt},
      {"<<<uint32 1>>>", std::nullopt},
      {"<int32 1>", std::nullopt},
      {"<byte 1>", std::nullopt},
      {"<uint64 1>", std::nullopt},
      {"<'1'>", std::nullopt},
      {"<'prefer-dark'>", std::nullopt},
      {"<true>", std::nullopt},
      {"<(uint32 1,)>", std::nullopt},
      {"<[uint32 1]>", std::nullopt},
      {"<@mu nothing>", std::nullopt},
      {"<<int32 2>>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GVariantPtr value(g_variant_ref_sink(g_variant_new_parsed(c.value)));
    EXPECT_EQ(desktop_scheme_of(value.get()), c.expected);
  }
  EXPECT_EQ(desktop_scheme_of(nullptr), std::nullopt);
}

TEST(ColorScheme, ThePagesChoiceWinsOverTheDesktop) {
  struct Case {
    std::optional<Theme> chosen;
    std::optional<DesktopScheme> desktop;
    std::optional<bool> dark;  // nullopt: GTK's own setting
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, DesktopScheme::NoPreference, std::nullopt},
      {std::nullopt, DesktopScheme::PreferDark, true},
      {std::nullopt, DesktopScheme::PreferLight, false},
      {Theme::Light, DesktopScheme::PreferDark, false},
      {Theme::Light, std::nullopt, false},
      {Theme::Dark, DesktopScheme::PreferLight, true},
      {Theme::Dark, DesktopScheme::NoPreference, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "chosen " << (c.chosen ? static_cast<int>(*c.chosen) : -1) << ", desktop "
                                    << (c.desktop ? static_cast<int>(*c.desktop) : -1));
    EXPECT_EQ(prefer_dark(c.chosen, c.desktop), c.dark);
  }
}

}  // namespace
