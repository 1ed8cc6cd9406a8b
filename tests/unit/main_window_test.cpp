// The main window's navigation handler: what it loads, hands to the browser or drops, for the
// page itself and for frames inside it.
#include "main_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_origin.hpp"
#include "fake_app.hpp"
#include "scratch_dir.hpp"
#include "vemra/build_constants.hpp"

namespace {

TEST(MainWindowNavigation, OnlyThePageItselfHandsURLsToOtherPrograms) {
  vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  const auto config = vemra::window::main_config(app);
  ASSERT_TRUE(config.on_navigation);

  const std::string web = vemra::config::web_origin().href();
  const std::string sign_in = std::string(vemra::build::kAuthDomain) + "/login";
  const std::string mail = "mailto:someone@example.com";
  const std::string other = "https://other.example/page";
  struct Case {
    std::string url;
    bool main_frame;
    bool loads;
    bool opened;  // handed to the browser or the mail program
  };
  const std::vector<Case> cases = {
      {mail, true, false, true},
      {sign_in, true, false, true},
      {mail, false, false, false},
      {sign_in, false, false, false},
      // Everything else is decided alike for the page and its frames.
      {web + "settings", true, true, false},
      {web + "settings", false, true, false},
      {other, true, true, false},
      {other, false, true, false},
      {"http://other.example/", true, false, false},
      {"http://other.example/", false, false, false},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.main_frame ? " (page)" : " (frame)"));
    EXPECT_EQ(config.on_navigation(c.url, c.main_frame), c.loads);
    if (c.opened) expected_opened.push_back(c.url);
    EXPECT_EQ(app.opened_urls(), expected_opened);
  }
}

// The loader page hands the window to the web origin: the webview may connect to it meanwhile.
TEST(MainWindow, NamesTheWebOriginAsTheOneToPreconnectTo) {
  vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  EXPECT_EQ(vemra::window::main_config(app).preconnect,
            std::vector<std::string>{vemra::config::web_origin().href()});
}

}  // namespace
