/*
 * Tests the semantic-version parser, printer and comparisons. Valid strings must parse into their
 * numeric core, pre-release identifiers and build metadata, and print back unchanged. Malformed
 * strings must yield no value. Equality and less-than must match a list written in strictly
 * increasing order while ignoring build metadata.
 */
#include "platform/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace semver = platform::semver;

namespace {

// Records a failure naming the text instead of aborting, then returns a default-constructed
// Version so the calling test keeps going and compares that default instead.
semver::Version must_parse(const std::string& text) {
  const auto v = semver::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(semver::Version{});
}

TEST(Semver, ParsesValidVersionsAndPrintsThemBack) {
  // One expected decomposition: the three numeric fields, the pre-release identifiers in order,
  // and the build string without its leading plus.
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::string build;
  };
  // Covers the largest 64-bit value in every numeric field, and a numeric pre-release identifier
  // far beyond 64 bits that must still be accepted.
  const std::vector<Case> cases = {
      {"0.0.0", 0, 0, 0, {}, ""},
      {"1.2.3", 1, 2, 3, {}, ""},
      {"10.20.30", 10, 20, 30, {}, ""},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, ""},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, ""},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, ""},
      {"1.0.0-0a.00a", 1, 0, 0, {"0a", "00a"}, ""},  // alphanumeric: leading zeros allowed
      {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, "001"},
      {"1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, "21AF26D3----117B344092BD"},
      {"1.2.3-rc.1+build-7", 1, 2, 3, {"rc", "1"}, "build-7"},
      {"18446744073709551615.18446744073709551615.18446744073709551615", UINT64_MAX, UINT64_MAX, UINT64_MAX,
       {}, ""},
      {"1.0.0-99999999999999999999999999", 1, 0, 0, {"99999999999999999999999999"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = semver::parse(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Round-trip check: to_string must rebuild the input byte for byte, including leading zeros
    // kept in alphanumeric identifiers and build metadata.
    EXPECT_EQ(semver::to_string(*v), c.text);
  }
}

TEST(Semver, RefusesMalformedText) {
  const std::vector<std::string> rejects = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "v1.2.3",
      "V1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "1.2.3\n",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "00.0.0",
      "1..3",
      ".1.2",
      "1.2.",
      "-1.2.3",
      "+1.2.3",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+b",
      "1.2.3-alpha.",
      "1.2.3-.alpha",
      "1.2.3-alpha..1",
      "1.2.3+b..c",
      "1.2.3+.b",
      "1.2.3-01",
      "1.2.3-alpha.01",
      "1.2.3-00",
      "1.2.3-alpha_beta",
      "1.2.3-alph@",
      "1.2.3+b!",
      "1.2.3+b+c",
      "1.2.3-\xC3\xA9",
      "a.b.c",
      "1.2.x",
      "1.2.3a",
      std::string("1.2.3\0", 6),
      "18446744073709551616.0.0",  // 2^64
      "0.18446744073709551616.0",
      "0.0.99999999999999999999",
  };
  // PrintToString keeps the trace readable for entries holding a newline, a NUL byte or non-ASCII
  // bytes.
  for (const auto& text : rejects) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(semver::parse(text), std::nullopt);
  }
}

TEST(Semver, PrecedenceFollowsTheStandardList) {
  // Strictly increasing: the §11 examples, then numeric and huge-number cases.
  const std::vector<std::string> ordered = {
      "0.0.0-0",
      "0.0.0",
      "0.0.1",
      "0.1.0",
      "0.9.0",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-1",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999999998",
      "1.0.0-99999999999999999999999999",
      "1.0.0-100000000000000000000000000",
      "1.0.0--",
      "1.0.0-A",
      "1.0.0-a",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "2.0.0",
      "2.1.0",
      "2.1.1",
      "18446744073709551615.0.0",
  };
  std::vector<semver::Version> versions;
  for (const auto& text : ordered) versions.push_back(must_parse(text));
  // Every ordered pair is checked. With 29 versions that is 841 pairs, each asserting less-than
  // exactly when the index is lower and equality only where the indices match. Numeric identifiers
  // past 64 bits must still order by value, and numerics sort before alphanumerics.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      SCOPED_TRACE(ordered[i] + " vs " + ordered[j]);
      EXPECT_EQ(versions[i] < versions[j], i < j);
      EXPECT_EQ(versions[i] == versions[j], i == j);
    }
  }
}

TEST(Semver, BuildMetadataTakesNoPartInPrecedence) {
  const std::vector<std::pair<std::string, std::string>> equivalent = {
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0", "1.0.0+20130313144700"},
      {"1.0.0-rc.1+x", "1.0.0-rc.1+y.z"},
  };
  // Equivalence means equal and neither less than the other, so both directions are tested.
  for (const auto& [a, b] : equivalent) {
    SCOPED_TRACE(a + " vs " + b);
    const auto va = must_parse(a);
    const auto vb = must_parse(b);
    EXPECT_TRUE(va == vb);
    EXPECT_FALSE(va < vb);
    EXPECT_FALSE(vb < va);
  }
  // Metadata is ignored even across a pre-release boundary: rc.1 stays below the release whatever
  // the build strings would sort as.
  EXPECT_TRUE(must_parse("1.0.0-rc.1+zzz") < must_parse("1.0.0+aaa"));
}

}  // namespace
