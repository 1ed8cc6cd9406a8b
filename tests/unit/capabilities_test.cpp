/*
 * Checks that the permission grants agree with the command table. These are the capability added
 * at run time for the web app's origin and the compile-time table built from the configuration
 * files of the source tree. real_authority builds that table, and commands_for picks commands from
 * the table by their caller column. The tests ask the Authority whether a command may run for a
 * given window label and page URL. Each row states what it should answer.
 */
#include "capabilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acl_checks.hpp"
#include "commands.hpp"
#include "web_origin.hpp"
#include "fake_app.hpp"
#include "scratch_dir.hpp"
#include "source_files.hpp"
#include "platform/acl.hpp"
#include "vemra/build_constants.hpp"

namespace {

using platform::acl::Authority;

// The permission table the build produces from the real configuration files.
Authority real_authority() {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  const test_files::AclFiles files;
  auto authority = Authority::build({files.manifests.begin(), files.manifests.end()},
                                    {files.capabilities.begin(), files.capabilities.end()});
  EXPECT_TRUE(authority.ok()) << (authority.ok() ? "" : authority.message());
  return std::move(authority).value();
}

// The program's commands whose caller is `caller`, from the command table.
std::vector<std::string> commands_for(vemra::commands::Caller caller) {
  std::vector<std::string> names;
  for (const auto& command : vemra::commands::table()) {
    if (command.caller == caller) names.emplace_back(command.name);
  }
  return names;
}

// `scratch` is declared before `app`, so it is constructed first and its directory exists when the
// fake app is given its path.
class GrantWebApp : public ::testing::Test {
 protected:
  vemra::testing::ScratchDir scratch;
  fake::FakeApp app{scratch.path()};
};

TEST_F(GrantWebApp, AddsTheWebAppCapabilityForTheBuiltInOrigin) {
  // The built-in origin is not exempt, so exactly one capability is added.
  ASSERT_TRUE(vemra::capabilities::grant_web_app(app).ok());
  const auto added = app.capabilities();
  ASSERT_EQ(added.size(), 1u);
  const platform::acl::Capability& capability = added[0];
  EXPECT_EQ(capability.identifier, "web-app");
  EXPECT_EQ(capability.description, "");
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_TRUE(capability.local);
  EXPECT_EQ(capability.remote_urls,
            std::vector<std::string>{std::string(vemra::build::kWebOrigin) + "/*"});
  // Six of the platform's (which keys they allow is checked against the real manifests below), then
  // one permission per web-app command of the table, in table order.
  ASSERT_EQ(capability.permissions.size(), 20u);
  // The first six are taken as granted and only their prefixes are checked; the test against the
  // real manifests shows which keys they allow.
  std::vector<std::string> expected(capability.permissions.begin(), capability.permissions.begin() + 6);
  for (const auto& permission : expected) {
    EXPECT_TRUE(permission.starts_with("event:") || permission.starts_with("window:")) << permission;
  }
  for (const auto& name : commands_for(vemra::commands::Caller::WebApp)) {
    expected.push_back(vemra::capabilities::permission_of(name));
  }
  ASSERT_EQ(expected.size(), 20u);
  EXPECT_EQ(capability.permissions, expected);
}

TEST_F(GrantWebApp, ExemptsExactlyTwoLoopbackHostTexts) {
  struct Case {
    std::string origin;
    bool added;
  };
  const std::vector<Case> cases = {
      {"http://localhost", false},
      {"http://localhost:3000", false},
      {"https://LOCALHOST:8443", false},  // host text after parsing is lower case
      {"http://127.0.0.1:5173", false},
      {"https://127.0.0.1", false},
      {"http://[::1]:3000", true},
      {"http://127.0.0.2", true},
      {"http://127.1.0.1", true},
      {"http://localhost.:3000", true},
      {"http://app.localhost", true},
      {"https://app.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const vemra::testing::ScratchDir scratch;
    // A fresh app for each case, because capabilities added by earlier cases would otherwise still
    // be in the list.
    fake::FakeApp fresh{scratch.path()};
    // The origin is normalized first, which lowercases "LOCALHOST", so the exemption compares the
    // parsed host text.
    const auto origin = vemra::config::normalized_origin(c.origin);
    ASSERT_TRUE(origin.has_value());
    ASSERT_TRUE(vemra::capabilities::grant_web_app_for(fresh, *origin).ok());
    const auto added = fresh.capabilities();
    ASSERT_EQ(added.size(), c.added ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(added[0].remote_urls, std::vector<std::string>{vemra::config::remote_pattern(*origin)});
    }
  }
}

TEST_F(GrantWebApp, ResolvesAgainstTheRealManifests) {
  ASSERT_TRUE(vemra::capabilities::grant_web_app(app).ok());
  Authority authority = real_authority();
  ASSERT_TRUE(authority.add_capability(app.capabilities().at(0)).ok());

  const std::string web = std::string(vemra::build::kWebOrigin) + "/chat/42?x=1#top";
  const std::string loader = "vemra://localhost/index.html";
  // Near misses of whatever origin this build has.
  const auto origin = vemra::config::web_origin();
  const std::string host = origin.hostname();
  // An origin with no explicit port is treated as 443.
  const int port = origin.port.value_or(443);
  // Same host as a prefix, a port one higher, and http instead of https: each differs from the
  // granted origin in one part and must be refused.
  const std::string look_alike = "https://" + host + ".evil.test:" + std::to_string(port) + "/";
  const std::string other_port = "https://" + host + ":" + std::to_string(port + 1) + "/";
  const std::string plain_http = "http://" + host + ":" + std::to_string(port) + "/";
  std::vector<vemra::testing::AclCheck> cases;
  for (const std::string& command : commands_for(vemra::commands::Caller::WebApp)) {
    cases.push_back({command, "main", web, true});
    // Built-in pages in main pass the table too; the commands' caller check refuses them.
    cases.push_back({command, "main", loader, true});
    cases.push_back({command, "quick-ask", web, false});
    cases.push_back({command, "main", look_alike, false});
    cases.push_back({command, "main", other_port, false});
    cases.push_back({command, "main", plain_http, false});
    cases.push_back({command, "main", "https://other.example/", false});
  }
  // These six platform keys are allowed only to the web page in main, never in the quick-ask
  // window.
  for (const std::string key :
       {"event.listen", "event.unlisten", "window.start_dragging",
        "window.toggle_maximize", "window.set_background_color",
        "window.set_theme"}) {
    cases.push_back({key, "main", web, true});
    cases.push_back({key, "quick-ask", web, false});
  }
  // The web page must be refused everything else: Quick Ask and Anyone commands, the two names
  // granted to nobody, and platform keys outside the six.
  std::vector<std::string> not_for_the_web_app = commands_for(vemra::commands::Caller::QuickAsk);
  for (const auto& name : commands_for(vemra::commands::Caller::Anyone)) not_for_the_web_app.push_back(name);
  for (const std::string key :
       {"notification_permission", "request_notification_permission", "event.emit",
        "window.inner_size", "window.set_size", "window.close"}) {
    not_for_the_web_app.push_back(key);
  }
  for (const auto& key : not_for_the_web_app) cases.push_back({key, "main", web, false});
  // The loader page is not granted the undeclared-to-anyone notification name either.
  cases.push_back({"notification_permission", "main", loader, false});
  vemra::testing::expect_acl_checks(authority, cases);
}

// The manifest of the program's commands and the compile-time grants agree with the command table:
// each command has its allow permission (allowing that command alone), the only declared names
// outside the table are the two that nothing grants, and the built-in pages are granted exactly
// the commands whose caller they are.
TEST(CommandTable, MatchesTheManifestAndTheBuiltInGrants) {
  auto manifest = platform::acl::parse_manifest(test_files::read_text(test_files::kSource / "app-config" / "commands.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.message();
  std::set<std::string> declared;
  for (const auto& permission : manifest->permissions) {
    for (const auto& name : permission.allow) declared.insert(name);
    for (const auto& name : permission.deny) declared.insert(name);
  }
  std::set<std::string> in_table;
  for (const auto& command : vemra::commands::table()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    // insert returns false for a name already in the set, which catches a command listed twice.
    EXPECT_TRUE(in_table.insert(name).second) << "named twice in the table";
    const auto permission = std::find_if(manifest->permissions.begin(), manifest->permissions.end(), [&](const auto& p) {
      return p.identifier == vemra::capabilities::permission_of(name);
    });
    ASSERT_NE(permission, manifest->permissions.end());
    // Each command's permission allows exactly that one name, so granting it can't open another
    // command.
    EXPECT_EQ(permission->allow, std::vector<std::string>{name});
    EXPECT_TRUE(permission->deny.empty());
  }
  std::set<std::string> outside;
  // set_difference needs sorted input, which std::set gives; the result holds the declared names
  // that have no table entry.
  std::set_difference(declared.begin(), declared.end(), in_table.begin(), in_table.end(),
                      std::inserter(outside, outside.end()));
  EXPECT_EQ(outside, (std::set<std::string>{"notification_permission", "request_notification_permission"}));

  // Without the run-time grant: only the built-in pages' capabilities.
  const Authority authority = real_authority();
  const std::string loader = "vemra://localhost/index.html";
  const std::string bar = "vemra://localhost/quick-ask.html";
  for (const auto& command : vemra::commands::table()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    using vemra::commands::Caller;
    // Without the run-time grant, Quick Ask commands pass only for the quick-ask window on its bar
    // page, Anyone commands only for main on the loader, and web-app commands pass neither.
    EXPECT_EQ(authority.check(name, "quick-ask", bar).ok(), command.caller == Caller::QuickAsk);
    EXPECT_EQ(authority.check(name, "main", loader).ok(), command.caller == Caller::Anyone);
  }
}

}  // namespace
