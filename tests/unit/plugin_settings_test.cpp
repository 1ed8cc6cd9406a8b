// The plugin settings read once: link schemes and the updater's settings from valid, partial and
// mistyped sections.
#include "platform/plugin_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Schemes = std::vector<std::string>;

// The updater settings a case expects: one endpoint and the public key.
struct Updater {
  std::string endpoint;
  std::string pubkey;
};

// Link schemes and updater are read independently: a bad section on one side never clears the
// other. Any "updater" key, even null or a non-object, marks the updater as configured. It holds
// an error unless the endpoints are a non-empty list whose first item is a string and the pubkey
// is a string; an empty pubkey is accepted.
TEST(PluginSettings, ReadsEachPartOnItsOwn) {
  struct Case {
    const char* name;
    const char* plugins;
    Schemes schemes;
    bool updater_configured;
    std::optional<Updater> updater;  // nullopt with updater_configured: the incomplete text
  };
  const std::vector<Case> cases = {
      {"valid",
       R"({"deep-link":{"desktop":{"schemes":["vemra-desktop"]}},)"
       R"("updater":{"endpoints":["https://a/latest.json","https://b/latest.json"],"pubkey":"k"}})",
       {"vemra-desktop"}, true, Updater{"https://a/latest.json", "k"}},
      {"empty section", R"({})", {}, false, std::nullopt},
      {"not an object", R"(["updater"])", {}, false, std::nullopt},
      {"no updater, schemes kept", R"({"deep-link":{"desktop":{"schemes":["x"]}}})", {"x"}, false, std::nullopt},
      {"no link receiver, updater kept", R"({"updater":{"endpoints":["https://a/"],"pubkey":""}})", {}, true,
       Updater{"https://a/", ""}},
      {"updater not an object", R"({"updater":["https://a/"]})", {}, true, std::nullopt},
      {"updater null", R"({"updater":null})", {}, true, std::nullopt},
      {"updater empty", R"({"updater":{}})", {}, true, std::nullopt},
      {"endpoints empty", R"({"updater":{"endpoints":[],"pubkey":"k"}})", {}, true, std::nullopt},
      {"endpoints as text", R"({"updater":{"endpoints":"https://a/","pubkey":"k"}})", {}, true, std::nullopt},
      {"first endpoint not text", R"({"updater":{"endpoints":[1,"https://a/"],"pubkey":"k"}})", {}, true,
       std::nullopt},
      {"no pubkey", R"({"updater":{"endpoints":["https://a/"]}})", {}, true, std::nullopt},
      {"pubkey not text", R"({"updater":{"endpoints":["https://a/"],"pubkey":7}})", {}, true, std::nullopt},
      {"empty and non-text schemes left out",
       R"({"deep-link":{"desktop":{"schemes":["", 7, null, "ok"]}},"updater":{"endpoints":["https://a/"]}})", {"ok"},
       true, std::nullopt},
      {"link receiver not an object", R"({"deep-link":["x"],"updater":{"pubkey":"k"}})", {}, true, std::nullopt},
      {"mistyped schemes beside a good updater",
       R"({"deep-link":{"desktop":{"schemes":"x"}},"updater":{"endpoints":["https://a/"],"pubkey":"k"}})", {},
       true, Updater{"https://a/", "k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Schemes that are empty strings or not strings are dropped one by one, and the valid ones are
    // kept.
    const auto settings = platform::read_plugin_settings(nlohmann::ordered_json::parse(c.plugins));
    EXPECT_EQ(settings.link_schemes, c.schemes);
    // The updater is absent only when the section has no "updater" key.
    ASSERT_EQ(settings.updater.has_value(), c.updater_configured);
    if (!c.updater_configured) continue;
    // A result holding either the settings or an error message.
    const auto& updater = *settings.updater;
    if (c.updater) {
      ASSERT_TRUE(updater.ok()) << updater.message();
      EXPECT_EQ(updater->endpoint, c.updater->endpoint);
      EXPECT_EQ(updater->pubkey, c.updater->pubkey);
    } else {
      ASSERT_FALSE(updater.ok());
      // The text the log's "updates are off" line has always carried.
      EXPECT_EQ(updater.message(), "the updater settings are incomplete");
    }
  }
}

}  // namespace
