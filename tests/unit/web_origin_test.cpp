/*
 * Tests the web origin helpers. normalized_origin either reduces a candidate to scheme, lower-case
 * host and any non-default port with a root path, or refuses it. origin_or_default uses the
 * default when a candidate is refused and dies when the default itself does not parse. The
 * built-in constant must already be in that normal form.
 */
#include "web_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vemra/build_constants.hpp"

namespace {

using vemra::config::normalized_origin;
using vemra::config::origin_or_default;
using vemra::config::remote_pattern;
using vemra::config::web_origin;

// The constant is expected to have no trailing slash and no path, because href() adds the "/"
// itself and remote_pattern appends "*" to the href.
TEST(WebOrigin, BuiltInConstantIsItsOwnNormalForm) {
  const std::string constant(vemra::build::kWebOrigin);
  const auto origin = web_origin();
  EXPECT_EQ(origin.href(), constant + "/");
  EXPECT_EQ(origin.pathname(), "/");
  EXPECT_FALSE(origin.query.has_value());
  EXPECT_FALSE(origin.fragment.has_value());
  EXPECT_EQ(remote_pattern(origin), constant + "/*");
}

TEST(WebOrigin, NormalisesOrRefusesCandidates) {
  struct Case {
    std::string candidate;
    std::optional<std::string> href;  // nullopt: falls back to the default
    std::string pattern;              // remote pattern when accepted
  };
  const std::vector<Case> cases = {
      {"https://app.example", "https://app.example/", "https://app.example/*"},
      {"https://app.example/chat/x?y=1#z", "https://app.example/", "https://app.example/*"},
      {"HTTPS://APP.Example/", "https://app.example/", "https://app.example/*"},
      {"https://app.example:443/", "https://app.example/", "https://app.example/*"},
      {"http://app.example:80", "http://app.example/", "http://app.example/*"},
      {"https://app.example:8443/a", "https://app.example:8443/", "https://app.example:8443/*"},
      {"http://app.example:443", "http://app.example:443/", "http://app.example:443/*"},
      {"http://127.0.0.2:47443", "http://127.0.0.2:47443/", "http://127.0.0.2:47443/*"},
      {"https://[::1]:8443/", "https://[::1]:8443/", "https://[::1]:8443/*"},
      {"https://b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/",
       "https://xn--bcher-kva.example/*"},
      {"  https://app.example  ", "https://app.example/", "https://app.example/*"},
      {"ftp://app.example", std::nullopt, ""},
      {"file:///etc/passwd", std::nullopt, ""},
      {"data:text/html,hi", std::nullopt, ""},
      {"vemra://localhost/", std::nullopt, ""},
      {"javascript:alert(1)", std::nullopt, ""},
      {"https://user@app.example", std::nullopt, ""},
      {"https://user:pw@app.example", std::nullopt, ""},
      {"https://:pw@app.example", std::nullopt, ""},
      {"https://", std::nullopt, ""},
      {"https:///", std::nullopt, ""},
      {"app.example", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"https://app.example:99999", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    const auto origin = normalized_origin(c.candidate);
    // ASSERT ends the whole test on a mismatch, so an absent origin is never dereferenced below.
    ASSERT_EQ(origin.has_value(), c.href.has_value());
    if (!origin) continue;
    EXPECT_EQ(origin->href(), *c.href);
    EXPECT_EQ(origin->pathname(), "/");
    EXPECT_TRUE(origin->username.empty());
    EXPECT_EQ(remote_pattern(*origin), c.pattern);
  }
}

// A valid candidate is normalised and the fallback is ignored. A refused one yields the fallback's
// parse with its path kept.
TEST(WebOrigin, FallsBackToTheDefaultAsWritten) {
  const std::string fallback = "https://default.example";
  EXPECT_EQ(origin_or_default("https://app.example/x", fallback).href(), "https://app.example/");
  EXPECT_EQ(origin_or_default("ftp://app.example", fallback).href(), "https://default.example/");
  // The default is parsed, not validated: it is trusted as built.
  EXPECT_EQ(origin_or_default("", "https://default.example/path").href(),
            "https://default.example/path");
}

TEST(WebOriginDeathTest, DefaultThatDoesNotParseIsFatal) {
  // The fallback is only parsed when the candidate is refused, so the candidate here must be
  // refused for the death to happen. EXPECT_DEATH matches "default origin" against the dying
  // process's stderr.
  EXPECT_DEATH((void)origin_or_default("ftp://app.example", "not a url"), "default origin");
}

}  // namespace
