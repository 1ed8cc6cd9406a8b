// The rules every backend applies (window operations, events, the status-bar item,
// notifications), and the fake backend applying them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "scratch_dir.hpp"
#include "platform/bridge.hpp"
#include "platform/menu.hpp"
#include "internal/notification.hpp"
#include "platform/window.hpp"

namespace {

// Table-driven checks of the shared platform validation helpers, each case pairing an input with
// its expected value or exact error text, then one scenario driving fake::FakeApp with the same
// bad inputs. The pure helpers need no setup. The scenario needs a scratch directory and must run
// the queued main tasks before the window's page is committed. The NaN and infinity constants feed
// the numeric cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WindowRules, PageAddress) {
  // A leading slash is dropped, so "/index.html" and "index.html" give the same address, while
  // inputs that already carry a scheme pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "vemra://localhost/index.html"},
      {"/index.html", "vemra://localhost/index.html"},
      {"pages/quick-ask.html", "vemra://localhost/pages/quick-ask.html"},
      {"https://app.example/start", "https://app.example/start"},
      {"vemra://localhost/index.html", "vemra://localhost/index.html"},
      // Not an absolute URL (a scheme starts with a letter), though it has a colon: a page name.
      {"2024:notes.html", "vemra://localhost/2024:notes.html"},
  };
  for (const auto& [page, address] : cases) {
    EXPECT_EQ(platform::page_address(page), address) << page;
  }
}

TEST(WindowRules, WindowLength) {
  // The range check runs on the raw value before rounding: 0.99 is refused though it would round
  // to 1, and 100000.5 is refused though 100000 is accepted. Accepted values round to nearest, so
  // 1.4 gives 1 and 800.5 gives 801.
  const std::vector<std::pair<double, std::optional<int>>> cases = {
      {1, 1},        {1.4, 1},        {800.5, 801},     {100000, 100000}, {0.99, std::nullopt},
      {0, std::nullopt}, {-5, std::nullopt}, {100000.5, std::nullopt}, {kNaN, std::nullopt}, {kInf, std::nullopt},
  };
  for (const auto& [value, length] : cases) {
    EXPECT_EQ(platform::window_length(value), length) << value;
  }
}

TEST(WindowRules, InitialSize) {
  struct Case {
    platform::LogicalSize configured;
    double width;
    double height;
  };
  // Each dimension falls back on its own. 420.4 by 0 becomes 420 by 600, and -1 by 300 becomes 800
  // by 300. NaN by 1e9 takes both defaults.
  const std::vector<Case> cases = {
      {{1200, 800}, 1200, 800}, {{0, 0}, 800, 600}, {{420.4, 0}, 420, 600}, {{kNaN, 1e9}, 800, 600}, {{-1, 300}, 800, 300},
  };
  for (const auto& c : cases) {
    const auto got = platform::initial_window_size(c.configured);
    EXPECT_EQ(got.width, c.width) << c.configured.width;
    EXPECT_EQ(got.height, c.height) << c.configured.height;
  }
}

TEST(WindowRules, OperationArguments) {
  struct Case {
    const char* name;
    platform::Result<void> got;
    std::optional<std::string> error;  // nullopt: accepted
  };
  // An over-long event name is quoted in the error cut to 199 characters plus an ellipsis, here
  // from 257. The accepted name shows that colons, slashes, underscores and digits are allowed,
  // while a space is not. A malformed sender, title or body each give the same UTF-8 message.
  const std::vector<Case> cases = {
      {"url https", platform::check_navigation_url("https://app.example/x"), std::nullopt},
      {"url built-in", platform::check_navigation_url("vemra://localhost/index.html"), std::nullopt},
      {"url relative", platform::check_navigation_url("index.html"), "Invalid URL"},
      {"url empty", platform::check_navigation_url(""), "Invalid URL"},
      {"position", platform::check_window_position({-20, 40.5}), std::nullopt},
      {"position NaN", platform::check_window_position({kNaN, 0}), "Invalid window position"},
      {"position infinite", platform::check_window_position({0, -kInf}), "Invalid window position"},
      {"size", platform::check_window_size({800, 600}), std::nullopt},
      {"size zero width", platform::check_window_size({0, 600}), "Invalid window size"},
      {"size huge height", platform::check_window_size({800, 1e9}), "Invalid window size"},
      {"size NaN", platform::check_window_size({kNaN, 600}), "Invalid window size"},
      {"event", platform::check_event_name("tray:status/changed_2"), std::nullopt},
      {"event empty", platform::check_event_name(""), "invalid event name ``"},
      {"event space", platform::check_event_name("a b"), "invalid event name `a b`"},
      {"event too long", platform::check_event_name(std::string(257, 'e')),
       "invalid event name `" + std::string(199, 'e') + "…`"},
      {"notification", platform::check_notification_text("Vemra", "Über", "2 posts · waiting"), std::nullopt},
      {"notification title", platform::check_notification_text("Vemra", "\xff", "b"),
       "The notification text is not UTF-8"},
      {"notification body", platform::check_notification_text("Vemra", "t", "a\xc3"), "The notification text is not UTF-8"},
      {"notification sender", platform::check_notification_text("\xed\xa0\x80", "t", "b"),
       "The notification text is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.ok(), !c.error.has_value());
    // The message is read only when an error was both expected and returned, so an ok/error
    // mismatch is reported once, by the check above.
    if (c.error && !c.got.ok()) {
      EXPECT_EQ(c.got.message(), *c.error);
    }
  }
}

TEST(TrayRules, NewItemAndTexts) {
  struct Case {
    const char* id;
    bool exists;
    std::optional<std::string> error;
  };
  // The id "main" is accepted or refused only by whether an item already exists. An empty id or
  // one with a slash is refused either way.
  const std::vector<Case> cases = {
      {"main", false, std::nullopt},
      {"main", true, "The status-bar item exists already"},
      {"", false, "Invalid status-bar item id"},
      {"a/b", false, "Invalid status-bar item id"},
  };
  for (const auto& c : cases) {
    platform::TrayConfig config;
    config.id = c.id;
    auto got = platform::check_new_tray(config, c.exists);
    EXPECT_EQ(got.ok(), !c.error.has_value()) << c.id;
    if (c.error && !got.ok()) {
      EXPECT_EQ(got.message(), *c.error) << c.id;
    }
  }
  EXPECT_EQ(platform::no_tray_item_text("tray-x"), "The status-bar menu has no item `tray-x`");
}

// The fake backend refuses what the real one refuses, with the same texts.
TEST(WindowRules, FakeBackendAppliesThem) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  platform::WindowConfig config;
  config.label = "w";
  config.page = "index.html";
  ASSERT_TRUE(app.create_window(config).ok());
  auto window = app.window("w");
  ASSERT_NE(window, nullptr);
  // Creation queues the page load as a main task, so the URL stays blank until run_main_tasks runs
  // it.
  EXPECT_EQ(*window->url(), "about:blank") << "nothing committed yet";
  app.run_main_tasks();
  EXPECT_EQ(*window->url(), "vemra://localhost/index.html");
  // With no configured size, the window takes the 800 by 600 default from initial_window_size.
  EXPECT_EQ(window->inner_size()->width, 800) << "no size configured";
  EXPECT_EQ(window->inner_size()->height, 600);

  EXPECT_EQ(window->navigate("index.html").message(), "Invalid URL");
  EXPECT_EQ(window->set_position({kNaN, 0}).message(), "Invalid window position");
  EXPECT_EQ(window->set_size({0, 600}).message(), "Invalid window size");
  EXPECT_EQ(window->emit("a b", nullptr).message(), "invalid event name `a b`");
  EXPECT_TRUE(app.events().empty());
  // The refused calls above left both the event list and the window's operation log empty.
  EXPECT_EQ(app.fake_window("w")->operations(), std::vector<std::string>{}) << "nothing refused was done";

  EXPECT_EQ(app.notify("t", "a\xc3").message(), "The notification text is not UTF-8");
  EXPECT_TRUE(app.notifications().empty());

  // The tray setters fail until a status-bar item has been created.
  EXPECT_EQ(app.set_tray_tooltip("t").message(), "There is no status-bar item");
  EXPECT_EQ(app.set_tray_item("x", "X", true).message(), "There is no status-bar item");
  platform::TrayConfig tray;
  tray.id = "a/b";
  EXPECT_EQ(app.create_tray(tray, nullptr).message(), "Invalid status-bar item id");
  tray.id = "main";
  tray.menu = {platform::MenuEntry::item("one", "One")};
  ASSERT_TRUE(app.create_tray(tray, nullptr).ok());
  // A second create with the same id fails once the first has succeeded, and set_tray_item finds
  // only ids present in the created menu.
  EXPECT_EQ(app.create_tray(tray, nullptr).message(), "The status-bar item exists already");
  EXPECT_EQ(app.set_tray_item("two", "Two", true).message(), "The status-bar menu has no item `two`");
  EXPECT_TRUE(app.set_tray_item("one", "Uno", false).ok());
}

}  // namespace
