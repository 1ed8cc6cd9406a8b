/*
 * Tests the reader of update manifests. It takes a JSON body, the running version and this build's
 * platform key. It returns an error for a manifest it cannot use, an empty value for a release
 * that is not newer, or the release's version, notes, publication date, download URL and
 * signature. Cases cover version spellings, semver ordering, where this platform's entry comes
 * from, strict JSON, a body size limit, and the RFC 3339 check used for pub_date.
 */
#include "internal/release_manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace manifest = platform::release_manifest;

// The platform key every manifest here is read for; it matches the entry that with_platform
// writes.
constexpr const char* kKey = "linux-x86_64";

// The parse result is used without a check, so only valid version text may be passed.
platform::semver::Version running(const char* text = "1.0.0") { return *platform::semver::parse(text); }

// A manifest with one platform entry for kKey, with `fields` spliced in before it.
std::string with_platform(const std::string& fields) {
  // `fields` must be non-empty and have no trailing comma, because a comma is added before
  // "platforms".
  return "{" + fields +
         R"(,"platforms":{"linux-x86_64":{"url":"https://dl.example/v.tar.gz","signature":"c2ln"}}})";
}

// Leading lowercase 'v's are stripped, and "name" stands in when "version" is missing. Build
// metadata stays in the returned text, and null notes or pub_date count as absent. Other
// platforms' entries are ignored even when malformed. A top-level url and signature are used when
// there is no "platforms" key, and an entry under platforms wins over them.
TEST(ReleaseManifest, ReadsNewerReleases) {
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"plain", with_platform(R"("version":"1.2.3")"), "1.2.3", "", std::nullopt, "https://dl.example/v.tar.gz",
       "c2ln"},
      {"v prefix dropped", with_platform(R"("version":"v2.0.0")"), "2.0.0", "", std::nullopt,
       "https://dl.example/v.tar.gz", "c2ln"},
      {"several v dropped", with_platform(R"("version":"vv1.0.1")"), "1.0.1", "", std::nullopt,
       "https://dl.example/v.tar.gz", "c2ln"},
      {"name instead of version", with_platform(R"("name":"v1.1.0")"), "1.1.0", "", std::nullopt,
       "https://dl.example/v.tar.gz", "c2ln"},
      {"version wins over name", with_platform(R"("version":"1.5.0","name":"Spring release")"), "1.5.0", "",
       std::nullopt, "https://dl.example/v.tar.gz", "c2ln"},
      {"build metadata kept", with_platform(R"("version":"1.0.1+build.7")"), "1.0.1+build.7", "", std::nullopt,
       "https://dl.example/v.tar.gz", "c2ln"},
      {"notes and pub_date", with_platform(R"("version":"1.2.3","notes":"Fixes","pub_date":"2026-12-14T10:00:00Z")"),
       "1.2.3", "Fixes", "2026-12-14T10:00:00Z", "https://dl.example/v.tar.gz", "c2ln"},
      {"null notes and pub_date", with_platform(R"("version":"1.2.3","notes":null,"pub_date":null)"), "1.2.3", "",
       std::nullopt, "https://dl.example/v.tar.gz", "c2ln"},
      {"extra keys ignored",
       R"({"version":"1.2.3","channel":["beta"],"platforms":{"darwin-x86_64":{"url":1},)"
       R"("linux-x86_64":{"url":"https://a.example/x","signature":"s","size":12}}})",
       "1.2.3", "", std::nullopt, "https://a.example/x", "s"},
      {"top-level url and signature", R"({"version":"1.2.3","url":"https://b.example/y","signature":"t"})", "1.2.3",
       "", std::nullopt, "https://b.example/y", "t"},
      {"platforms win over top level",
       R"({"version":"1.2.3","url":"https://top.example/","signature":"top",)"
       R"("platforms":{"linux-x86_64":{"url":"https://plat.example/","signature":"plat"}}})",
       "1.2.3", "", std::nullopt, "https://plat.example/", "plat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = manifest::read(c.body, running(), kKey);
    ASSERT_TRUE(read) << read.message();
    // The outer result says whether the manifest was usable; the inner optional says whether a
    // newer release is offered.
    ASSERT_TRUE(read->has_value());
    const auto& record = **read;
    EXPECT_EQ(record.version, c.version);
    EXPECT_EQ(record.notes, c.notes);
    EXPECT_EQ(record.pub_date, c.pub_date);
    EXPECT_EQ(record.url, c.url);
    EXPECT_EQ(record.signature, c.signature);
  }
}

// Semver precedence: numeric fields compare as numbers (10.0.0 beats 9.99.99, 2.0.0 loses to
// 10.0.0), and a prerelease ranks below its release. Numeric prerelease parts compare numerically,
// so rc.10 beats rc.9. Build metadata is ignored, so 1.0.0+other equals 1.0.0 and is not offered.
TEST(ReleaseManifest, OffersOnlyGreaterVersions) {
  struct Case {
    const char* release;
    const char* running;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"1.0.1", "1.0.0", true},          {"1.0.0", "1.0.0", false},     {"0.9.9", "1.0.0", false},
      {"v1.0.0", "1.0.0", false},        {"1.0.0-rc.1", "1.0.0", false}, {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0+other", "1.0.0", false},   {"2.0.0", "10.0.0", false},    {"10.0.0", "9.99.99", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " vs running " + c.running);
    auto read = manifest::read(with_platform(std::string(R"("version":")") + c.release + "\""), running(c.running),
                               kKey);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read->has_value(), c.offered);
  }
}

// Refused: any body that is not one JSON object and nothing else; repeated keys at any depth; a
// version that is not full semver after stripping lowercase 'v's; optional fields of the wrong
// type; a pub_date without a zone; platforms of the wrong type or without this exact key; an entry
// missing its url or signature, with an empty signature, or with a URL that is not https.
TEST(ReleaseManifest, RefusesManifestsItCannotUse) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"empty body", ""},
      {"not JSON", "<html>"},
      {"array", "[]"},
      {"trailing text", with_platform(R"("version":"1.2.3")") + " x"},
      {"repeated key", with_platform(R"("version":"1.2.3","version":"1.2.4")")},
      {"repeated key inside platforms",
       R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://a/","url":"https://b/","signature":"s"}}})"},
      {"no version", with_platform(R"("notes":"x")")},
      {"version not text", with_platform(R"("version":123)")},
      {"version null", with_platform(R"("version":null)")},
      {"version not semver", with_platform(R"("version":"1.2")")},
      {"version with V", with_platform(R"("version":"V1.2.3")")},
      {"only v", with_platform(R"("version":"v")")},
      {"version with space", with_platform(R"("version":" 1.2.3")")},
      {"name not text", with_platform(R"("name":true)")},
      {"notes not text", with_platform(R"("version":"1.2.3","notes":["a"])")},
      {"pub_date not text", with_platform(R"("version":"1.2.3","pub_date":20261214)")},
      {"pub_date bad", with_platform(R"("version":"1.2.3","pub_date":"yesterday")")},
      {"pub_date without zone", with_platform(R"("version":"1.2.3","pub_date":"2026-12-14T10:00:00")")},
      {"platforms not object", R"({"version":"1.2.3","platforms":[]})"},
      {"platforms null", R"({"version":"1.2.3","platforms":null})"},
      {"no entry for this platform",
       R"({"version":"1.2.3","platforms":{"darwin-x86_64":{"url":"https://a/","signature":"s"}}})"},
      {"other key spellings are not this platform",
       R"({"version":"1.2.3","platforms":{"linux-x86_64-app":{"url":"https://a/","signature":"s"},)"
       R"("Linux-x86_64":{"url":"https://a/","signature":"s"}}})"},
      {"entry not object", R"({"version":"1.2.3","platforms":{"linux-x86_64":"https://a/"}})"},
      {"entry without signature", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://a/"}}})"},
      {"entry without url", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"signature":"s"}}})"},
      {"entry url not text", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":7,"signature":"s"}}})"},
      {"entry empty signature", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://a/","signature":""}}})"},
      {"entry over http", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"http://a/","signature":"s"}}})"},
      {"entry url not a URL", R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"a.tar.gz","signature":"s"}}})"},
      {"top level without signature", R"({"version":"1.2.3","url":"https://a/"})"},
      {"top level without url", R"({"version":"1.2.3","signature":"s"})"},
      {"neither platforms nor url", R"({"version":"1.2.3"})"},
      {"top-level entry ignored when platforms lack ours",
       R"({"version":"1.2.3","url":"https://a/","signature":"s","platforms":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = manifest::read(c.body, running(), kKey);
    // Each case must be an error, not merely "no update".
    EXPECT_FALSE(read);
  }
}

// A release that is not newer still needs a usable entry for this platform: a broken manifest
// is reported as broken, whatever its version.
TEST(ReleaseManifest, PlatformEntryIsCheckedEvenWhenNotNewer) {
  // An empty platforms object is an error even though 0.1.0 is older than the running version.
  EXPECT_FALSE(manifest::read(R"({"version":"0.1.0","platforms":{}})", running(), kKey));
  auto fine = manifest::read(with_platform(R"("version":"0.1.0")"), running(), kKey);
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->has_value());
}

TEST(ReleaseManifest, OversizedBodyIsRefused) {
  // Trailing whitespace is legal JSON, so with 1 MiB of it the refusal can only come from the
  // body's size.
  const std::string padding(1 << 20, ' ');
  EXPECT_FALSE(manifest::read(with_platform(R"("version":"1.2.3")") + padding, running(), kKey));
}

// On x86-64 the key is exact; on other architectures only the "linux-" prefix is checked.
TEST(ReleaseManifest, PlatformKeyNamesThisBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(manifest::platform_key(), "linux-x86_64");
#else
  EXPECT_TRUE(manifest::platform_key().starts_with("linux-"));
#endif
}

// Accepted: a T or t separator, Z, z or a ±hh:mm offset, and optional fractions with at least one
// digit. Also second 60, a four-digit year with two-digit fields, and days within each month. A
// leap day needs a leap year, so 2000 qualifies and 1900 does not. Offsets stop at 23:59. Any
// surrounding space or leading sign is refused.
TEST(Rfc3339, DateTimes) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"2026-12-14T10:00:00Z", true},
      {"2026-12-14t10:00:00z", true},
      {"2026-12-14T10:00:00.123456Z", true},
      {"2026-12-14T10:00:00+01:00", true},
      {"2026-12-14T10:00:00-23:59", true},
      {"2024-02-29T00:00:00Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},
      {"0000-01-01T00:00:00Z", true},
      {"2026-12-14 10:00:00Z", false},
      {"2026-12-14", false},
      {"2026-12-14T10:00Z", false},
      {"2026-12-14T10:00:00", false},
      {"2026-12-14T10:00:00.Z", false},
      {"2026-12-14T10:00:00+0100", false},
      {"2026-12-14T10:00:00+01", false},
      {"2026-12-14T10:00:00+24:00", false},
      {"2026-12-14T10:00:00+01:60", false},
      {"2026-12-14T10:00:00Z ", false},
      {" 2026-12-14T10:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-00-01T00:00:00Z", false},
      {"2026-04-31T00:00:00Z", false},
      {"2025-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2026-12-00T00:00:00Z", false},
      {"2026-12-14T24:00:00Z", false},
      {"2026-12-14T23:60:00Z", false},
      {"2026-12-14T23:59:61Z", false},
      {"26-12-14T10:00:00Z", false},
      {"2026-1-14T10:00:00Z", false},
      {"2026/12/14T10:00:00Z", false},
      {"+2026-12-14T10:00:00Z", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(manifest::is_rfc3339_date_time(c.text), c.valid);
  }
}

}  // namespace
