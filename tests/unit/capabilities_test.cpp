#include "capabilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "fake_app.hpp"
#include "source_files.hpp"
#include "platform/acl.hpp"
#include "vemra/build_constants.hpp"

namespace {

namespace fs = std::filesystem;
using platform::acl::Authority;

// The permission table the build produces from the real configuration files.
Authority real_authority() {
  const test_files::AclFiles files;
  auto authority = Authority::build({files.manifests.begin(), files.manifests.end()},
                                    {files.capabilities.begin(), files.capabilities.end()});
  EXPECT_TRUE(authority.ok()) << (authority.ok() ? "" : authority.message());
  return std::move(authority).value();
}

const std::vector<std::string> kWebAppCommands = {
    "app_info",      "auth_begin_apple",  "auth_begin_google", "auth_cancel",
    "auth_sign_out", "auth_take_result",  "notify",            "open_external",
    "open_notification_settings", "quick_ask_take", "set_badge", "set_keep_in_background",
    "update_check",  "update_install"};

class GrantWebApp : public ::testing::Test {
 protected:
  fake::FakeApp app{fs::path(::testing::TempDir()) / "grant-web-app"};
};

TEST_F(GrantWebApp, AddsTheWebAppCapabilityForTheBuiltInOrigin) {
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
  const std::vector<std::string> expected = {
      "event:allow-listen",
      "event:allow-unlisten",
      "window:allow-start-dragging",
      "window:allow-toggle-maximize",
      "window:allow-set-background-color",
      "window:allow-set-theme",
      "allow-auth-begin-google",
      "allow-auth-begin-apple",
      "allow-auth-cancel",
      "allow-auth-sign-out",
      "allow-auth-take-result",
      "allow-quick-ask-take",
      "allow-notify",
      "allow-open-notification-settings",
      "allow-set-badge",
      "allow-open-external",
      "allow-app-info",
      "allow-set-keep-in-background",
      "allow-update-check",
      "allow-update-install",
  };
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
    fake::FakeApp fresh{fs::path(::testing::TempDir()) / "loopback"};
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
  const int port = origin.port.value_or(443);
  const std::string look_alike = "https://" + host + ".evil.test:" + std::to_string(port) + "/";
  const std::string other_port = "https://" + host + ":" + std::to_string(port + 1) + "/";
  const std::string plain_http = "http://" + host + ":" + std::to_string(port) + "/";
  struct Case {
    std::string key;
    std::string window;
    std::string url;
    bool allowed;
  };
  std::vector<Case> cases;
  for (const std::string& command : kWebAppCommands) {
    cases.push_back({command, "main", web, true});
    // Built-in pages in main pass the table too; the commands' caller check refuses them.
    cases.push_back({command, "main", loader, true});
    cases.push_back({command, "quick-ask", web, false});
    cases.push_back({command, "main", look_alike, false});
    cases.push_back({command, "main", other_port, false});
    cases.push_back({command, "main", plain_http, false});
    cases.push_back({command, "main", "https://other.example/", false});
  }
  for (const std::string key :
       {"event.listen", "event.unlisten", "window.start_dragging",
        "window.toggle_maximize", "window.set_background_color",
        "window.set_theme"}) {
    cases.push_back({key, "main", web, true});
    cases.push_back({key, "quick-ask", web, false});
  }
  for (const std::string key :
       {"probe_web_app", "quick_ask_submit", "quick_ask_resize", "quick_ask_hide",
        "notification_permission", "request_notification_permission", "event.emit",
        "window.inner_size", "window.set_size", "window.close"}) {
    cases.push_back({key, "main", web, false});
  }
  cases.push_back({"notification_permission", "main", loader, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window + " at " + c.url);
    const auto result = authority.check(c.key, c.window, c.url);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!result.ok()) {
      EXPECT_EQ(result.message(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

}  // namespace
