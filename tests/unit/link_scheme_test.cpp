// Which arguments are the application's links: what a launch forwards, what a restart leaves out.
#include "internal/link_scheme.hpp"
#include "platform/plugin_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Schemes = std::vector<std::string>;

// Each case parses a plugin-settings JSON text and compares the link_schemes that
// read_plugin_settings derives. Per the cases, only a list under deep-link.desktop.schemes yields
// schemes, and inside it empty strings and non-string entries are dropped while the rest keep
// their order.
TEST(LinkScheme, SchemesFromTheSettings) {
  struct Case {
    const char* name;
    const char* plugins;
    Schemes schemes;
  };
  const std::vector<Case> cases = {
      {"configured", R"({"deep-link":{"desktop":{"schemes":["vemra-desktop","other"]}}})", {"vemra-desktop", "other"}},
      {"bad entries left out", R"({"deep-link":{"desktop":{"schemes":["", 7, null, "ok"]}}})", {"ok"}},
      {"no receiver", R"({"updater":{}})", {}},
      {"no desktop entry", R"({"deep-link":{"mobile":{"schemes":["x"]}}})", {}},
      {"schemes not a list", R"({"deep-link":{"desktop":{"schemes":"x"}}})", {}},
      {"desktop not an object", R"({"deep-link":{"desktop":["x"]}})", {}},
      {"not an object", R"([1])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::read_plugin_settings(nlohmann::ordered_json::parse(c.plugins)).link_schemes, c.schemes);
  }
}

// Per the cases, a scheme matches ignoring case and needs its colon. A longer or prefixed scheme,
// a bare scheme with no colon, or an https URL naming the scheme as host is not a link.
TEST(LinkScheme, IsLink) {
  const Schemes schemes = {"vemra-desktop", "b"};
  struct Case {
    const char* arg;
    bool link;
  };
  const std::vector<Case> cases = {
      {"vemra-desktop://auth/callback?code=x", true},
      {"VEMRA-Desktop:caps", true},
      {"vemra-desktop:", true},
      {"b:x", true},
      {"vemra-desktop", false},
      {"vemra-desktops://x", false},
      {"xvemra-desktop://x", false},
      {"https://vemra-desktop/", false},
      {"--flag", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_link(c.arg, schemes), c.link) << c.arg;
  }
  // With an empty scheme list, no argument counts as a link.
  EXPECT_FALSE(platform::is_link("vemra-desktop://x", {})) << "no schemes, no links";
}

}  // namespace
