#pragma once
// What the tests of the command surface share: the answers pages receive, and a fake application
// with the program's command authority that pages call into.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "acl_checks.hpp"
#include "app_context.hpp"
#include "capabilities.hpp"
#include "web_origin.hpp"
#include "fake_app.hpp"
#include "page_call.hpp"
#include "platform/acl.hpp"
#include "platform/app.hpp"
#include "scratch_dir.hpp"

namespace vemra::testing {

inline platform::Answer ok(std::string json) { return {true, std::move(json)}; }
inline platform::Answer err(std::string text) { return {false, std::move(text)}; }

inline void expect_answer(const platform::Answer& got, const platform::Answer& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.json, want.json);
}

// A fake application in a folder of its own with the program's command authority, nothing granted
// yet and no windows: pages call into it with call().
class PageCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<fake::FakeApp>(scratch.path());
    auto context = vemra::app_context::build(vemra::app_context::generated());
    ASSERT_TRUE(context.ok()) << context.message();
    authority = context->authority;
  }

  // The web app's grant, as setup adds it.
  void grant_web_app() {
    ASSERT_TRUE(vemra::capabilities::grant_web_app(*app).ok());
    for (const auto& capability : app->capabilities()) ASSERT_TRUE(authority->add_capability(capability).ok());
  }

  [[nodiscard]] std::string web(const std::string& path = "") const {
    return vemra::config::web_origin().href() + path;
  }

  // One call from the page at `url` in `window`, through the backends' dispatch.
  platform::Answer call(const std::string& window, const std::string& url, const std::string& command,
                        nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    return page_call(*authority, *app, window, url, command, std::move(args));
  }

  // The built-in pages, as they call.
  static inline const std::string kLoader = "vemra://localhost/index.html";
  static inline const std::string kBar = "vemra://localhost/quick-ask.html";

  ScratchDir scratch;
  std::unique_ptr<fake::FakeApp> app;
  std::shared_ptr<platform::acl::Authority> authority;
};

}  // namespace vemra::testing
