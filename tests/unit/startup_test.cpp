// Start-up over the fake platform: the setup step's order and failures, and the handlers of
// window, run and second-launch events.
#include "startup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "auth/outbox.hpp"
#include "commands.hpp"
#include "fake_app.hpp"
#include "quick_ask.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// scratch is declared before root because members initialise in declaration order and root reads
// scratch.path().
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<fake::FakeApp>(root);
  }

  // Writes settings.json under root's config folder; the closing test depends on this being where
  // the running app reads its settings.
  void write_settings(const std::string& text) {
    fs::create_directories(root / "config" / "io.vemra.desktop");
    std::ofstream(root / "config" / "io.vemra.desktop" / "settings.json") << text;
  }

  vemra::testing::ScratchDir scratch;
  fs::path root = scratch.path();
  std::unique_ptr<fake::FakeApp> app;
};

TEST_F(Startup, SetupBuildsBothWindowsGrantsAndRegistersState) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  auto* main = app->fake_window("main");
  auto* bar = app->fake_window("quick-ask");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(main->config().page, "index.html");
  EXPECT_EQ(main->config().title, "Vemra");
  EXPECT_FALSE(main->config().background_throttling);
  // Compared verbatim, so any change to the agent string or the app version must update this line.
  EXPECT_EQ(main->config().user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/18.0 Safari/605.1.15 VemraDesktop/1.0.0");
  EXPECT_FALSE(bar->visible());
  EXPECT_EQ(bar->config().page, "quick-ask.html");
  EXPECT_TRUE(bar->config().always_on_top);
  EXPECT_FALSE(bar->config().decorations);
  ASSERT_EQ(app->capabilities().size(), 1u);
  EXPECT_EQ(app->capabilities()[0].identifier, "web-app");
  // Exactly one shortcut, Alt+Shift+Space.
  EXPECT_EQ(app->shortcut_keys(), (std::vector<platform::KeyCombo>{{.alt = true, .shift = true, .key = "Space"}}));
  ASSERT_NE(app->state<vemra::ShortcutRegistered>(), nullptr);
  EXPECT_TRUE(app->state<vemra::ShortcutRegistered>()->value);
  EXPECT_NE(app->state<vemra::QuickAskOutbox>(), nullptr);
  EXPECT_NE(app->state<vemra::auth::AuthOutbox>(), nullptr);
}

TEST_F(Startup, FailingStepsStopSetupAndSkipTheRest) {
  {
    SCOPED_TRACE("window creation fails");
    // create_window fails, so no bar window is built, no shortcut is registered, and setup returns
    // the platform's message unchanged.
    app->fail_create_window("no display");
    auto result = vemra::setup(*app);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "no display");
    EXPECT_EQ(app->window("quick-ask"), nullptr);
    EXPECT_TRUE(app->shortcut_keys().empty());
  }
  {
    SCOPED_TRACE("no local data folder");
    // A separate app, so the first case's forced window failure does not apply; the data folder
    // fails before the main window is made.
    fake::FakeApp other(root);
    other.fail_local_data_dir("no data dir");
    auto result = vemra::setup(other);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "no data dir");
    EXPECT_EQ(other.window("main"), nullptr);
  }
}

// A refused registration does not fail setup; only the ShortcutRegistered flag becomes false.
TEST_F(Startup, ShortcutThatCannotBeRegisteredIsOnlyFalse) {
  app->fail_shortcut("held by another application");
  ASSERT_TRUE(vemra::setup(*app).ok());
  EXPECT_FALSE(app->state<vemra::ShortcutRegistered>()->value);
}

// Where the desktop decides later (Wayland's shortcut portal), app_info names the shortcut only
// once the desktop has bound it, and a refusal leaves it unnamed.
TEST_F(Startup, ShortcutBoundLaterIsNamedOnlyOnceTheDesktopAgrees) {
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bound" : "refused");
    // Each round uses a fresh app so the previous round's answer cannot carry over.
    fake::FakeApp desktop(root);
    desktop.ask_before_binding_shortcuts();
    ASSERT_TRUE(vemra::setup(desktop).ok());
    ASSERT_EQ(desktop.shortcut_requests().size(), 1u);
    EXPECT_EQ(desktop.shortcut_requests()[0].id, "quick-ask");
    EXPECT_EQ(desktop.shortcut_requests()[0].description, "Ask Mirl");
    EXPECT_EQ(desktop.shortcut_requests()[0].keys, (platform::KeyCombo{.alt = true, .shift = true, .key = "Space"}));
    auto before = vemra::commands::app_info(desktop);
    ASSERT_TRUE(before.ok()) << before.message();
    EXPECT_FALSE(before->quick_ask_shortcut.has_value()) << "not bound yet";
    desktop.answer_shortcut(bound);
    auto after = vemra::commands::app_info(desktop);
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_EQ(after->quick_ask_shortcut.has_value(), bound);
    if (bound) {
      desktop.press_shortcut();
      EXPECT_TRUE(desktop.fake_window("quick-ask")->visible()) << "the desktop's press toggles the bar";
    }
  }
}

// The desktop may end the binding later (it closes the portal's session, or drops the
// shortcut) and bind it again: app_info follows each change.
TEST_F(Startup, ShortcutIsNamedOnlyWhileTheDesktopKeepsItBound) {
  app->ask_before_binding_shortcuts();
  ASSERT_TRUE(vemra::setup(*app).ok());
  // Alternating twice checks a binding after a drop and a second drop, not just the first change.
  for (const bool bound : {true, false, true, false}) {
    SCOPED_TRACE(bound ? "bound" : "dropped");
    app->answer_shortcut(bound);
    auto info = vemra::commands::app_info(*app);
    ASSERT_TRUE(info.ok()) << info.message();
    // The shortcut's name is the symbol form of Alt+Shift+Space, present only while bound.
    EXPECT_EQ(info->quick_ask_shortcut, bound ? std::optional<std::string>("⌥⇧Space") : std::nullopt);
  }
}

// One app across all cases while the file and config folder change between events, so the setting
// must be read at each close, not once at setup.
TEST_F(Startup, ClosingMainFollowsTheSettingReadAfresh) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    bool config_dir_fails;
    bool kept;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, false, true},
      {"keep true", R"({"keepInBackground": true})", false, true},
      {"keep false", R"({"keepInBackground": false})", false, false},
      {"damaged file", "{", false, true},
      {"no configuration folder", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file so only this case's settings apply.
    fs::remove_all(root / "config");
    if (c.settings) write_settings(*c.settings);
    // nullopt clears the folder failure a previous case set.
    app->fail_config_dir(c.config_dir_fails ? std::optional<std::string>("none") : std::nullopt);
    auto main = app->window("main");
    app->fake_window("main")->set_visible(true);
    platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
    vemra::on_window_event(*app, *main, close);
    // Kept: the close is prevented and the window hidden instead; not kept: the close goes ahead
    // and the handler leaves visibility alone.
    EXPECT_EQ(close.prevent_close, c.kept);
    EXPECT_EQ(app->fake_window("main")->visible(), !c.kept);
  }
}

// Losing focus hides the bar, gaining it does nothing, a close of the bar is prevented, and the
// main window losing focus stays visible.
TEST_F(Startup, QuickAskHidesWhenItLosesFocusAndMainDoesNot) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  auto bar = app->window("quick-ask");
  auto main = app->window("main");
  app->fake_window("quick-ask")->set_visible(true);
  platform::WindowEvent focused{platform::WindowEvent::Kind::Focused};
  vemra::on_window_event(*app, *bar, focused);
  EXPECT_TRUE(app->fake_window("quick-ask")->visible());
  platform::WindowEvent lost{platform::WindowEvent::Kind::Unfocused};
  vemra::on_window_event(*app, *bar, lost);
  EXPECT_FALSE(app->fake_window("quick-ask")->visible());
  platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
  vemra::on_window_event(*app, *bar, close);
  EXPECT_TRUE(close.prevent_close) << "a close of the bar is turned into hiding it";

  app->fake_window("main")->set_visible(true);
  platform::WindowEvent main_lost{platform::WindowEvent::Kind::Unfocused};
  vemra::on_window_event(*app, *main, main_lost);
  EXPECT_TRUE(app->fake_window("main")->visible());
}

// The platform stopped reloading a page whose web process kept ending: "main" shows the loader
// on its trouble screen; the bar is left as it is.
TEST_F(Startup, MainThatLostItsPageShowsTheLoadersTroubleScreen) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  // Runs tasks queued during setup, so their operations fall into before and not into the compared
  // slice.
  app->run_main_tasks();
  struct Case {
    const char* label;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {"main", {"navigate vemra://localhost/index.html?screen=trouble"}},
      {"quick-ask", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto window = app->window(c.label);
    const auto before = app->fake_window(c.label)->operations();
    platform::WindowEvent lost{platform::WindowEvent::Kind::PageLost};
    vemra::on_window_event(*app, *window, lost);
    auto operations = app->fake_window(c.label)->operations();
    // Drops operations recorded before the event, leaving only what the PageLost handler sent.
    operations.erase(operations.begin(), operations.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(operations, c.operations);
    EXPECT_FALSE(lost.prevent_close);
  }
}

TEST_F(Startup, AWindowManagersCloseHidesTheBarWhichTheShortcutShowsAgain) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  auto bar = app->window("quick-ask");
  vemra::quick_ask::toggle(*app);
  ASSERT_TRUE(app->fake_window("quick-ask")->visible());
  platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
  vemra::on_window_event(*app, *bar, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(app->fake_window("quick-ask")->visible());
  EXPECT_TRUE(app->fake_window("main")->visible()) << "only the bar";
  vemra::quick_ask::toggle(*app);
  EXPECT_TRUE(app->fake_window("quick-ask")->visible());
}

TEST_F(Startup, SecondLaunchAndReopenBringMainForward) {
  // The handler bundle's setup is used so that the same bundle's event handlers act on what it
  // built.
  auto handlers = vemra::handlers();
  ASSERT_TRUE(handlers.setup(*app).ok());
  auto* main = app->fake_window("main");
  main->set_visible(false);
  main->set_minimized(true);
  // A second launch brings main forward from hidden and minimised together.
  handlers.on_second_launch(*app, {"vemra", "vemra-desktop://open?path=/x"}, "/");
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->focused());

  main->set_visible(false);
  // Ready leaves the hidden window hidden; only Reopen shows it.
  handlers.on_run_event(*app, platform::RunEvent::Ready);
  EXPECT_FALSE(main->visible());
  handlers.on_run_event(*app, platform::RunEvent::Reopen);
  EXPECT_TRUE(main->visible());
  // Only the bar's window state is excluded.
  EXPECT_EQ(handlers.window_state_deny, std::vector<std::string>{"quick-ask"});
}

TEST(QuickAskPlacement, BarGoesToTheMonitorUnderThePointer) {
  using vemra::quick_ask::Rect;
  // Each Rect is x, y, width, height; the bar is placed with x = left + (width − 640) / 2 and y =
  // bottom − 276, for example (1440 − 640) / 2 = 400 on the first monitor.
  const std::vector<Rect> two = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    platform::LogicalPosition pointer;
    std::optional<platform::LogicalPosition> at;
  };
  // Containment includes the left and top edges but not the right and bottom, and a narrow monitor
  // gives (600 − 640) / 2 = −20, kept unclamped.
  const Case cases[] = {
      {"first monitor", two, {100, 100}, platform::LogicalPosition{400, 900 - 276}},
      {"second monitor", two, {2000, 500}, platform::LogicalPosition{1440 + 640, 1080 - 276}},
      {"left edge belongs to it", two, {1440, 0}, platform::LogicalPosition{1440 + 640, 1080 - 276}},
      {"right edge does not", {{0, 0, 1440, 900}}, {1440, 10}, std::nullopt},
      {"bottom edge does not", {{0, 0, 1440, 900}}, {10, 900}, std::nullopt},
      {"narrow monitor, x used as computed", {{0, 0, 600, 800}}, {10, 10}, platform::LogicalPosition{-20, 800 - 276}},
      {"outside every monitor", two, {-5, -5}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = vemra::quick_ask::position_on_cursor_monitor(c.monitors, c.pointer);
    ASSERT_EQ(at.has_value(), c.at.has_value());
    if (at) {
      EXPECT_DOUBLE_EQ(at->x, c.at->x);
      EXPECT_DOUBLE_EQ(at->y, c.at->y);
    }
  }
}

TEST_F(Startup, ShortcutTogglesTheBarOnTheScaledMonitor) {
  ASSERT_TRUE(vemra::setup(*app).ok());
  // 2880 × 1800 at scale 2.0 is 1440 × 900 logical, so the bar lands at (1440 − 640) / 2 = 400 and
  // 900 − 276 = 624.
  app->set_monitors({{{0, 0}, {2880, 1800}, 2.0}}, 0);
  app->set_cursor({200, 200});
  auto* bar = app->fake_window("quick-ask");
  app->press_shortcut();
  EXPECT_TRUE(bar->visible());
  EXPECT_TRUE(bar->focused());
  EXPECT_DOUBLE_EQ(bar->position().x, (1440 - 640) * 0.5);
  EXPECT_DOUBLE_EQ(bar->position().y, 900 - 276);
  app->press_shortcut();
  EXPECT_FALSE(bar->visible());
  // The second press hides the bar alone, never the whole application.
  EXPECT_EQ(app->hide_application_calls(), 0) << "toggling hides only the bar";
}

}  // namespace
