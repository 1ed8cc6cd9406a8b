/*
 * Tests the ACL authority in two ways: built from the real manifests and capabilities read from
 * the source tree, and built from small inline JSON texts that must either fail with a given error
 * or expand in a given way. build_real parses every file AclFiles gathers into an Authority. Most
 * tests then pass expect_acl_checks a table of rows, each naming a command key, a window label, a
 * page URL and the expected outcome. Tests that add capabilities at run time change only their own
 * Authority, so every test that builds afresh starts again from 21 allowed keys. The Glob and
 * RemotePattern matchers are tested on their own at the end.
 */
#include "platform/acl.hpp"
#include "acl_checks.hpp"
#include "source_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::acl::Authority;
using platform::acl::Capability;
using platform::acl::Glob;
using platform::acl::RemotePattern;
using platform::acl::refusal_text;

using test_files::AclFiles;

// The views point into texts, so the strings must outlive the build that reads them; each caller
// keeps its vector alive across Authority::build.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// Records a test failure with the build's message, then moves the value out.
Authority build_real() {
  const AclFiles files;
  auto authority = Authority::build(views(files.manifests), views(files.capabilities));
  // message() is read only when the build failed.
  EXPECT_TRUE(authority.ok()) << (authority.ok() ? "" : authority.message());
  return std::move(authority).value();
}

// The main window's built-in loader page; the rows use it as the typical built-in page.
constexpr const char* kLoader = "vemra://localhost/index.html";
constexpr const char* kQuickAskPage = "vemra://localhost/quick-ask.html";
// A remote page with a port, query and fragment; the rows use it as the typical remote page.
constexpr const char* kWebApp = "https://127.0.0.2:47443/chat?x=1#top";

// The program's own command names; each one is checked against remote pages before any run-time
// grant.
const std::vector<std::string> kAppCommands = {
    "app_info",         "auth_begin_apple",       "auth_begin_google",
    "auth_cancel",      "auth_sign_out",          "auth_take_result",
    "notification_permission", "notify",          "open_external",
    "open_notification_settings", "probe_web_app", "quick_ask_hide",
    "quick_ask_resize", "quick_ask_submit",       "quick_ask_take",
    "request_notification_permission", "set_badge", "set_keep_in_background",
    "update_check",     "update_install"};

using vemra::testing::AclCheck;
using vemra::testing::expect_acl_checks;

// Checks both the total number of allowed keys and, key by key, that each is granted once for
// built-in pages of one window only.
TEST(AclRealTable, HoldsOnlyLocalEntriesForMainAndQuickAsk) {
  const Authority authority = build_real();
  // main: probe_web_app, 4 event commands, 12 window queries and the maximise toggle;
  // quick-ask: its three commands.
  EXPECT_EQ(authority.allowed_key_count(), 21u);

  const std::vector<std::string> quick_ask = {"quick_ask_hide", "quick_ask_resize",
                                              "quick_ask_submit"};
  const std::vector<std::string> main_keys = {
      "probe_web_app",
      "event.listen",       "event.unlisten",     "event.emit",
      "event.emit_to",      "window.inner_size",  "window.outer_size",
      "window.inner_position", "window.outer_position",
      "window.scale_factor", "window.is_focused", "window.is_visible",
      "window.is_maximized", "window.is_minimized", "window.is_fullscreen",
      "window.title",       "window.theme",       "window.toggle_maximize"};
  // Keeps the two lists in step with the count asserted above, so that every allowed key is
  // checked in the loop below.
  ASSERT_EQ(main_keys.size() + quick_ask.size(), 21u);
  // Each key must have exactly one allow entry, with no remote pattern, only its own window and no
  // webview, and no deny entry at all.
  for (const auto& [keys, window] : {std::pair{main_keys, "main"}, std::pair{quick_ask, "quick-ask"}}) {
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      const auto entries = authority.allowed_entries(key);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_FALSE(entries[0].remote.has_value());
      EXPECT_EQ(entries[0].windows, std::vector<std::string>{window});
      EXPECT_TRUE(entries[0].webviews.empty());
      EXPECT_TRUE(authority.denied_entries(key).empty());
    }
  }
}

// The compile-time grants, row by row: which window and which kind of page may call each command.
TEST(AclRealTable, CompileTimeGrants) {
  const Authority authority = build_real();
  expect_acl_checks(authority, {
      // The loader page may probe; the Quick Ask page and remote pages may not.
      {"probe_web_app", "main", kLoader, true},
      {"probe_web_app", "quick-ask", kQuickAskPage, false},
      {"probe_web_app", "main", kWebApp, false},
      // Window labels match exactly.
      {"probe_web_app", "main2", kLoader, false},
      {"probe_web_app", "Main", kLoader, false},
      {"probe_web_app", "", kLoader, false},
      // Quick Ask commands: only its own window, only built-in pages.
      {"quick_ask_submit", "quick-ask", kQuickAskPage, true},
      {"quick_ask_resize", "quick-ask", kQuickAskPage, true},
      {"quick_ask_hide", "quick-ask", kQuickAskPage, true},
      {"quick_ask_submit", "main", kLoader, false},
      {"quick_ask_resize", "main", kLoader, false},
      {"quick_ask_hide", "main", kLoader, false},
      {"quick_ask_submit", "quick-ask", kWebApp, false},
      // Declared only: nobody may call them.
      {"notification_permission", "main", kLoader, false},
      {"notification_permission", "quick-ask", kQuickAskPage, false},
      {"notification_permission", "main", kWebApp, false},
      {"request_notification_permission", "main", kLoader, false},
      {"request_notification_permission", "quick-ask", kQuickAskPage, false},
      {"request_notification_permission", "main", kWebApp, false},
      // Window queries yes, mutators no.
      {"window.inner_size", "main", kLoader, true},
      {"window.is_fullscreen", "main", kLoader, true},
      {"window.toggle_maximize", "main", kLoader, true},
      {"window.set_size", "main", kLoader, false},
      {"window.close", "main", kLoader, false},
      {"window.show", "main", kLoader, false},
      {"window.hide", "main", kLoader, false},
      {"window.set_position", "main", kLoader, false},
      {"window.start_dragging", "main", kLoader, false},
      {"window.inner_size", "quick-ask", kQuickAskPage, false},
      // Events through the platform's default set, for built-in pages in main only.
      {"event.listen", "main", kLoader, true},
      {"event.emit_to", "main", kLoader, true},
      {"event.listen", "quick-ask", kQuickAskPage, false},
      {"event.listen", "main", kWebApp, false},
      // Keys are exact.
      {"listen", "main", kLoader, false},
      {"window.inner_size ", "main", kLoader, false},
      {"PROBE_WEB_APP", "main", kLoader, false},
  });
}

// Only the program's scheme with the exact host localhost, no userinfo and no port counts as a
// built-in page.
TEST(AclRealTable, OnlyOurSchemeOnLocalhostIsBuiltIn) {
  const Authority authority = build_real();
  std::vector<AclCheck> cases;
  // The root with or without its slash, and any path, query or fragment, are all built-in pages.
  for (const std::string url : {"vemra://localhost/", "vemra://localhost", "vemra://localhost/x/y?z#w"}) {
    cases.push_back({"probe_web_app", "main", url, true});
  }
  // Near misses: other schemes on localhost, a host with changed case, a trailing dot or a suffix,
  // userinfo, any explicit port, a missing authority, an empty or unparsable text, and another
  // host.
  for (const std::string url :
       {"https://vemra.localhost/index.html", "http://vemra.localhost/", "http://localhost/",
        "https://localhost/index.html", "vemra://LOCALHOST/", "vemra://localhost./",
        "vemra://localhost.evil.test/", "vemra://user@localhost/", "vemra://u:p@localhost/",
        "vemra://localhost:8080/", "vemra://localhost:80/index.html",
        "vemra:localhost", "vemra:/localhost/", "file:///index.html", "about:blank",
        "data:text/html,x", "", "not a url", "vemra://other/"}) {
    cases.push_back({"probe_web_app", "main", url, false});
  }
  expect_acl_checks(authority, cases);
}

// No command, not even probe_web_app, reaches a remote page in main through the compile-time
// grants alone.
TEST(AclRealTable, RemotePagesAreRefusedBeforeAnyRunTimeGrant) {
  const Authority authority = build_real();
  std::vector<AclCheck> cases;
  for (const std::string& command : kAppCommands) {
    cases.push_back({command, "main", kWebApp, false});
    cases.push_back({command, "main", "https://127.0.0.2:47443/", false});
  }
  expect_acl_checks(authority, cases);
}

// A run-time capability for remote pages in main; matching works on parsed origins, not on URL
// text.
TEST(AclRealTable, RunTimeCapabilityMatchesParsedOrigins) {
  Authority authority = build_real();
  Capability web;
  web.identifier = "web";
  web.windows = {"main"};
  web.local = false;
  web.remote_urls = {"https://127.0.0.2:47443/*"};
  // The bare allow-notify resolves to the program's manifest, while event:allow-listen names the
  // event manifest explicitly.
  web.permissions = {"allow-notify", "event:allow-listen"};
  ASSERT_TRUE(authority.add_capability(web).ok());
  EXPECT_EQ(authority.allowed_key_count(), 22u);  // notify is new; listen gains an entry
  EXPECT_EQ(authority.allowed_entries("event.listen").size(), 2u);

  std::vector<AclCheck> cases;
  // Pages the pattern must accept: the path wildcard covers the root, a missing slash, and any
  // path, query or fragment.
  for (const std::string url :
       {"https://127.0.0.2:47443/", "https://127.0.0.2:47443", "https://127.0.0.2:47443/a/b?c#d",
        // Other spellings of the same address parse to the same host.
        "https://0x7f.0.0.2:47443/", "HTTPS://127.0.0.2:47443/", "https://127.0.0.02:47443/"}) {
    cases.push_back({"notify", "main", url, true});
    cases.push_back({"event.listen", "main", url, true});
  }
  // Pages the pattern must refuse: another host that only starts or ends with the address, another
  // port, scheme or host, an IPv4-mapped IPv6 address, any userinfo, and the built-in loader page.
  for (const std::string url :
       {"https://127.0.0.2.evil.test:47443/", "https://evil.test/127.0.0.2:47443/",
        "https://127.0.0.2:47444/", "https://127.0.0.2/", "http://127.0.0.2:47443/",
        "wss://127.0.0.2:47443/", "https://127.0.0.3:47443/", "https://[::ffff:127.0.0.2]:47443/",
        // Credentials never match a remote pattern.
        "https://user@127.0.0.2:47443/", "https://user:pw@127.0.0.2:47443/",
        "https://:pw@127.0.0.2:47443/", kLoader}) {
    cases.push_back({"notify", "main", url, false});
  }
  // Other windows are not covered.
  cases.push_back({"notify", "quick-ask", kWebApp, false});
  // Window labels match exactly, so a trailing space makes it another window.
  cases.push_back({"notify", "main ", kWebApp, false});
  // Nothing else was granted to the remote page.
  cases.push_back({"app_info", "main", kWebApp, false});
  cases.push_back({"event.unlisten", "main", kWebApp, false});
  expect_acl_checks(authority, cases);
}

// A deny for main overrides the allow granted to every window, but only for main; other windows
// keep the grant.
TEST(AclRealTable, DenyEntriesWin) {
  Authority authority = build_real();
  Capability allow_all;
  allow_all.identifier = "everyone";
  allow_all.windows = {"*"};
  allow_all.permissions = {"allow-app-info", "window:allow-close"};
  Capability deny_main;
  deny_main.identifier = "not-main";
  deny_main.windows = {"main"};
  deny_main.permissions = {"deny-app-info", "window:deny-close"};
  ASSERT_TRUE(authority.add_capability(allow_all).ok());
  ASSERT_TRUE(authority.add_capability(deny_main).ok());
  // Only the deny capability adds an entry for app_info, so there is exactly one.
  EXPECT_EQ(authority.denied_entries("app_info").size(), 1u);

  expect_acl_checks(authority, {
      {"app_info", "main", kLoader, false},
      {"window.close", "main", kLoader, false},
      {"app_info", "quick-ask", kQuickAskPage, true},
      {"window.close", "other", kLoader, true},
      // A denial for built-in pages does not reach remote pages, which had no grant anyway.
      {"app_info", "quick-ask", kWebApp, false},
  });
}

// A capability with one unknown permission is refused as a whole, and the authority stays as it
// was.
TEST(AclRealTable, FailedRunTimeAdditionChangesNothing) {
  Authority authority = build_real();
  Capability broken;
  broken.identifier = "broken";
  broken.windows = {"main"};
  broken.permissions = {"allow-notify", "allow-no-such-command"};
  const auto result = authority.add_capability(broken);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.message().find("allow-no-such-command"), std::string::npos) << result.message();
  // This is still the compile-time count, so the valid allow-notify of the refused capability was
  // not kept.
  EXPECT_EQ(authority.allowed_key_count(), 21u);
  // The refusal for a key with no grant is the plain ACL text, exactly as refusal_text builds it.
  EXPECT_EQ(authority.check("notify", "main", kLoader).message(),
            "Command notify not allowed by ACL");

  // The same identifier cannot be granted twice, and the compile-time ones are taken.
  Capability good = broken;
  good.permissions = {"allow-notify"};
  ASSERT_TRUE(authority.add_capability(good).ok());
  // Adding a capability whose identifier was already added at run time fails.
  EXPECT_FALSE(authority.add_capability(good).ok());
  Capability clash = good;
  // Reuses the identifier main, which the test expects a compile-time capability to hold already.
  clash.identifier = "main";
  EXPECT_FALSE(authority.add_capability(clash).ok());
}

// Keys of up to 200 characters are quoted whole. A longer key keeps its first 199 characters plus
// U+2026, so a 100000-character key shows as 199 'k' and the ellipsis.
TEST(AclRefusalText, QuotesTheKeyAndCutsAbsurdOnes) {
  EXPECT_EQ(refusal_text("window.close"), "Command window.close not allowed by ACL");
  const std::string at_limit(200, 'k');
  EXPECT_EQ(refusal_text(at_limit), "Command " + at_limit + " not allowed by ACL");
  const std::string huge(100000, 'k');
  const std::string cut = refusal_text(huge);
  EXPECT_EQ(cut, "Command " + std::string(199, 'k') + "\u2026 not allowed by ACL");
}

// --- Malformed input ---------------------------------------------------------------------------

constexpr const char* kTinyManifest = R"({"name": "tiny", "permissions": [
  {"identifier": "allow-a", "commands": {"allow": ["a"]}}]})";

// One build that must fail, together with a part of the message it must produce.
struct BuildCase {
  std::string name;
  std::vector<std::string> manifests;
  std::vector<std::string> capabilities;
  std::string error_part;  // the error text must contain this
};

// cap_head is a capability that lacks only its permissions array and closing brace; each case that
// uses it appends them.
TEST(AclBuild, RefusesMalformedManifestsAndCapabilities) {
  const std::string cap_head = R"({"identifier": "c", "windows": ["main"], "permissions": )";
  const std::vector<BuildCase> cases = {
      {"repeated key", {R"({"name": "m", "name": "n"})"}, {}, "repeated key"},
      {"repeated key deep",
       {R"({"name": "m", "permissions": [{"identifier": "a", "commands": {"allow": ["x"], "allow": []}}]})"},
       {},
       "repeated key"},
      {"not JSON", {"{"}, {}, "JSON is not valid"},
      {"unknown key", {R"({"name": "m", "permisions": []})"}, {}, "unknown key"},
      {"wrong type: name", {R"({"name": 3})"}, {}, "name"},
      {"wrong type: commands",
       {R"({"name": "m", "permissions": [{"identifier": "a", "commands": {"allow": "x"}}]})"},
       {},
       "must be an array"},
      {"wrong type: command name",
       {R"({"name": "m", "permissions": [{"identifier": "a", "commands": {"allow": [1]}}]})"},
       {},
       "must hold strings"},
      {"dot in a command name: it could pose as a platform key",
       {R"({"name": "app", "permissions": [{"identifier": "a", "commands": {"allow": ["window.close"]}}]})"},
       {},
       "must not contain '.'"},
      {"dot in a denied command name",
       {R"({"name": "m", "permissions": [{"identifier": "a", "commands": {"deny": ["x.y"]}}]})"},
       {},
       "must not contain '.'"},
      {"bare default without the platform's manifest", {kTinyManifest}, {cap_head + R"(["default"]})"},
       "no manifest \"platform\""},
      {"colon in identifier",
       {R"({"name": "m", "permissions": [{"identifier": "a:b"}]})"}, {}, "must not contain ':'"},
      {"repeated identifier",
       {R"({"name": "m", "permissions": [{"identifier": "a"}, {"identifier": "a"}]})"},
       {},
       "repeated identifier"},
      {"set named like a permission",
       {R"({"name": "m", "permissions": [{"identifier": "a"}], "sets": [{"identifier": "a", "permissions": ["a"]}]})"},
       {},
       "repeated identifier"},
      {"repeated manifest", {kTinyManifest, kTinyManifest}, {}, "repeated manifest"},
      {"set cycle",
       {R"({"name": "m", "sets": [{"identifier": "x", "permissions": ["y"]},
                                  {"identifier": "y", "permissions": ["x"]}]})"},
       {},
       "permission set cycle: m:x -> m:y -> m:x"},
      {"cycle through the default set",
       {R"({"name": "m", "default": {"permissions": ["default"]}})"}, {}, "cycle"},
      {"cycle across manifests",
       {R"({"name": "p", "default": {"permissions": ["q:default"]}})",
        R"({"name": "q", "default": {"permissions": ["p:default"]}})"},
       {},
       "cycle"},
      {"unknown member of a set",
       {R"({"name": "m", "default": {"permissions": ["allow-nothing"]}})"}, {}, "m:allow-nothing"},
      {"unknown permission", {kTinyManifest}, {cap_head + R"(["tiny:allow-b"]})"},
       "unknown permission \"tiny:allow-b\""},
      {"unknown manifest", {kTinyManifest}, {cap_head + R"(["nope:allow-a"]})"},
       "no manifest \"nope\""},
      {"bare name outside the program's manifest", {kTinyManifest}, {cap_head + R"(["allow-a"]})"},
       "no manifest \"app\""},
      {"malformed identifier", {kTinyManifest}, {cap_head + R"(["tiny:"]})"},
       "malformed permission identifier"},
      {"capability repeated key", {kTinyManifest},
       {R"({"identifier": "c", "identifier": "d", "windows": ["main"], "permissions": []})"},
       "repeated key"},
      {"capability wrong type", {kTinyManifest},
       {R"({"identifier": "c", "windows": "main", "permissions": []})"}, "must be an array"},
      {"capability local not boolean", {kTinyManifest},
       {R"({"identifier": "c", "windows": ["main"], "local": "yes", "permissions": []})"},
       "local"},
      {"capability without permissions list", {kTinyManifest},
       {R"({"identifier": "c", "windows": ["main"]})"}, "permissions"},
      {"capability unknown key", {kTinyManifest},
       {R"({"identifier": "c", "window": ["main"], "permissions": []})"}, "unknown key"},
      {"bad window glob", {kTinyManifest},
       {R"({"identifier": "c", "windows": ["main["], "permissions": ["tiny:allow-a"]})"},
       "window pattern \"main[\""},
      {"no window", {kTinyManifest}, {R"({"identifier": "c", "permissions": []})"},
       "names no window"},
      {"no pages", {kTinyManifest},
       {R"({"identifier": "c", "windows": ["main"], "local": false, "permissions": []})"},
       "covers no pages"},
      {"remote pattern not http", {kTinyManifest},
       {R"({"identifier": "c", "windows": ["main"], "remote": ["ftp://h/*"], "permissions": []})"},
       "must be http or https"},
      {"repeated capability", {kTinyManifest},
       {cap_head + R"(["tiny:allow-a"]})", cap_head + R"([]})"}, "repeated capability"},
  };
  // Every case must fail, and error_part may appear anywhere in the message.
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Authority::build(views(c.manifests), views(c.capabilities));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find(c.error_part), std::string::npos) << result.message();
  }
}

// Permission sets that nest within one manifest and across manifests expand into one entry per
// key, however many paths reach it.
TEST(AclBuild, ExpandsNestedSetsAcrossManifestsOnce) {
  const std::vector<std::string> manifests = {
      R"({"name": "outer", "default": {"permissions": ["inner:default", "both", "allow-o"]},
          "sets": [{"identifier": "both", "permissions": ["inner:allow-i", "allow-o"]}],
          "permissions": [{"identifier": "allow-o", "commands": {"allow": ["o"]}}]})",
      R"({"name": "inner", "default": {"permissions": ["allow-i"]},
          "permissions": [{"identifier": "allow-i", "commands": {"allow": ["i"]}}]})",
  };
  const std::vector<std::string> capabilities = {
      R"({"identifier": "c", "windows": ["w-*"], "webviews": ["view"], "permissions": ["outer:default"]})"};
  auto authority = Authority::build(views(manifests), views(capabilities));
  ASSERT_TRUE(authority.ok()) << authority.message();
  // Two keys, outer.o and inner.i, each named by its manifest and its command.
  EXPECT_EQ(authority->allowed_key_count(), 2u);
  // Reached three times through the sets, still one entry.
  EXPECT_EQ(authority->allowed_entries("outer.o").size(), 1u);
  EXPECT_EQ(authority->allowed_entries("inner.i").size(), 1u);
  // The window glob w-* matches w-1 and w- but not w, and the webview pattern view grants on its
  // own.
  expect_acl_checks(*authority, {
      {"inner.i", "w-1", kLoader, true},
      {"outer.o", "w-", kLoader, true},
      {"outer.o", "view", kLoader, true},  // through the webview pattern
      {"outer.o", "w", kLoader, false},
  });
}

// The bare default resolves to the platform manifest's default set, which pulls in tiny:default
// and so tiny.a. The bare allow-run resolves to app and gives the key run, with no prefix. allow-b
// is never granted.
TEST(AclBuild, KeysJoinFamilyAndCommandWithADot) {
  const std::vector<std::string> manifests = {
      R"({"name": "platform", "default": {"permissions": ["tiny:default"]}})",
      R"({"name": "tiny", "default": {"permissions": ["allow-a"]},
          "permissions": [{"identifier": "allow-a", "commands": {"allow": ["a"]}},
                          {"identifier": "allow-b", "commands": {"allow": ["b"]}}]})",
      R"({"name": "app", "permissions": [{"identifier": "allow-run", "commands": {"allow": ["run"]}}]})",
  };
  // The bare "default" is the platform's default set; other bare names are the program's.
  const std::vector<std::string> capabilities = {
      R"({"identifier": "c", "windows": ["main"], "permissions": ["default", "allow-run"]})"};
  auto authority = Authority::build(views(manifests), views(capabilities));
  ASSERT_TRUE(authority.ok()) << authority.message();
  EXPECT_EQ(authority->allowed_keys(), (std::vector<std::string>{"run", "tiny.a"}));
  struct KeyCase {
    std::string manifest, command, key;
    bool platform;
  };
  // Commands of the app manifest keep their bare name, and every other manifest's commands get the
  // manifest name and a dot. In these cases is_platform_key holds exactly for the dotted keys.
  for (const auto& c : std::vector<KeyCase>{{"app", "run", "run", false},
                                            {"tiny", "a", "tiny.a", true},
                                            {"window", "inner_size", "window.inner_size", true},
                                            {"event", "listen", "event.listen", true}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(platform::acl::command_key(c.manifest, c.command), c.key);
    EXPECT_EQ(platform::acl::is_platform_key(c.key), c.platform);
  }
}

// --- Patterns ----------------------------------------------------------------------------------

TEST(AclGlob, MatchesLabels) {
  struct Case {
    std::string pattern;
    std::string label;
    bool matches;
  };
  // Here ? stands for one UTF-8 character, so é counts once although it takes two bytes. Inside
  // brackets ] first and * are literal, and a trailing - is literal too. A label with an invalid
  // byte does not match.
  const std::vector<Case> cases = {
      {"main", "main", true},           {"main", "main2", false},
      {"main", "mai", false},           {"main", "", false},
      {"*", "", true},                  {"*", "anything", true},
      {"quick-*", "quick-ask", true},   {"quick-*", "quick", false},
      {"*-ask", "quick-ask", true},     {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc", true},         {"a*b*c", "acb", false},
      {"a**b", "ab", true},             {"?", "x", true},
      {"?", "", false},                 {"?", "\xC3\xA9", true},  // one character, two bytes
      {"w[0-9]", "w7", true},           {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},          {"w[!0-9]", "w7", false},
      {"[]]", "]", true},               {"[*]", "*", true},
      {"[*]", "x", false},              {"[a-]", "-", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"main", "main\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " vs " + c.label);
    auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob.ok()) << glob.message();
    EXPECT_EQ(glob->matches(c.label), c.matches);
  }
}

// Refused: an empty pattern, unclosed or empty brackets, a reversed range, and invalid UTF-8.
TEST(AclGlob, RefusesPatternsThatDoNotParse) {
  for (const std::string pattern : {"", "main[", "[", "[]", "[!]", "w[z-a]", "a[bc", "\xFF"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(Glob::parse(pattern).ok());
  }
}

TEST(AclRemotePattern, ComparesParsedSchemeHostPortAndPathGlob) {
  struct Case {
    std::string pattern;
    std::string url;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"https://app.example/*", "https://app.example/", true},
      {"https://app.example/*", "https://app.example:443/x", true},  // default port filled in
      {"https://app.example:443/*", "https://app.example/x", true},
      {"http://app.example/*", "http://app.example:80/", true},
      {"https://app.example/*", "https://APP.example./", false},  // trailing dot: another host
      {"https://app.example/*", "https://APP.EXAMPLE/", true},
      {"https://app.example/*", "https://app.example:8443/", false},
      {"https://app.example/*", "http://app.example/", false},
      {"https://app.example/*", "https://app.example.evil.test/", false},
      {"https://app.example/*", "https://evil.test/app.example/", false},
      {"https://app.example/*", "https://xapp.example/", false},
      {"https://app.example/app/*", "https://app.example/app/x/y", true},
      {"https://app.example/app/*", "https://app.example/app/", true},
      {"https://app.example/app/*", "https://app.example/app", false},
      {"https://app.example/app/*", "https://app.example/other/app/", false},
      {"https://app.example/exact", "https://app.example/exact?q#f", true},
      {"https://app.example/exact", "https://app.example/exact/more", false},
      {"https://[::1]:8443/*", "https://[0:0::1]:8443/a", true},
      {"https://b\xC3\xBC" "cher.example/*", "https://xn--bcher-kva.example/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " vs " + c.url);
    auto pattern = RemotePattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.message();
    auto url = platform::url::parse(c.url);
    // Each URL must parse, since matching works on the parsed URL and not on its text.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern->matches(*url), c.matches);
  }
}

// A pattern must give an http or https scheme and an exact host and port: no host or port
// wildcard, no userinfo, no query or fragment, and no bare or relative form.
TEST(AclRemotePattern, RefusesPatternsThatCannotBeExact) {
  for (const std::string pattern :
       {"", "app.example/*", "/*", "ftp://app.example/*", "file:///x", "vemra://localhost/*",
        "https://*.app.example/*", "https://*/*", "https://u@app.example/*",
        "https://u:p@app.example/*", "https://app.example/*?q", "https://app.example/*#f",
        "https://app.example:*/*"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(RemotePattern::parse(pattern).ok());
  }
}

}  // namespace
