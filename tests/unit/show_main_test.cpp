/*
 * Tests vemra::window::show_main over the fake platform: it must find the window labelled "main"
 * and send it show, unminimize and set_focus in that order, from any visibility or minimised
 * state, even when earlier steps fail, and while several threads call it as the window is
 * destroyed. FakeWindow records each operation it receives, and the tests compare that record with
 * kShowOps. When no "main" window exists, no window receives anything.
 */
#include "main_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "fake_windows.hpp"
#include "scratch_dir.hpp"

namespace {

// The record a single complete call leaves on the main window.
const std::vector<std::string> kShowOps = {"show", "unminimize", "set_focus"};

// Every window shows the loader page; which page does not matter here.
platform::WindowConfig window_config(std::string label, bool visible) {
  return vemra::testing::window_config(std::move(label), "index.html", visible);
}

TEST(ShowMain, BringsTheMainWindowForwardFromAnyState) {
  struct Case {
    std::string name;
    bool visible;
    bool minimized;
  };
  const std::vector<Case> cases = {
      {"hidden", false, false},
      {"minimised", true, true},
      {"hidden and minimised", false, true},
      {"already in front", true, false},
  };
  // Even "already in front" receives all three steps: show_main does not skip steps by state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vemra::testing::ScratchDir scratch;
    fake::FakeApp app(scratch.path());
    ASSERT_TRUE(app.create_window(window_config("main", c.visible)).ok());
    fake::FakeWindow* main = app.fake_window("main");
    ASSERT_NE(main, nullptr);
    main->set_minimized(c.minimized);

    vemra::window::show_main(app);

    EXPECT_EQ(main->operations(), kShowOps);
    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->minimized());
    EXPECT_TRUE(main->focused());
  }
}

TEST(ShowMain, TouchesNoOtherWindow) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window_config("quick-ask", false)).ok());
  vemra::window::show_main(app);  // no main window: nothing happens
  EXPECT_TRUE(app.fake_window("quick-ask")->operations().empty());

  ASSERT_TRUE(app.create_window(window_config("main", false)).ok());
  vemra::window::show_main(app);
  EXPECT_EQ(app.fake_window("main")->operations(), kShowOps);
  EXPECT_TRUE(app.fake_window("quick-ask")->operations().empty());
}

TEST(ShowMain, DoesNothingOnceTheMainWindowIsDestroyed) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window_config("main", true)).ok());
  // The shared_ptr keeps the window object alive after close, so its record can still be read.
  const std::shared_ptr<platform::Window> old = app.window("main");
  ASSERT_TRUE(old->close().ok());
  ASSERT_EQ(app.window("main"), nullptr);
  const auto ops_before = static_cast<fake::FakeWindow&>(*old).operations();

  // Repeated calls confirm a destroyed window stays untouched each time.
  for (int i = 0; i < 3; ++i) vemra::window::show_main(app);

  EXPECT_EQ(static_cast<fake::FakeWindow&>(*old).operations(), ops_before);
  EXPECT_EQ(app.window("main"), nullptr);
}

// A window whose show and unminimize fail: the later steps must still be sent.
class FailingWindow : public fake::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Calls the base so the fake still records the step and changes state, then reports failure.
  platform::Result<void> show() override {
    (void)FakeWindow::show();
    return platform::fail("show failed");
  }
  platform::Result<void> unminimize() override {
    (void)FakeWindow::unminimize();
    return platform::fail("unminimize failed");
  }
};

class AppWithFailingMain : public fake::FakeApp {
 public:
  using FakeApp::FakeApp;
  // Lookups find the failing window under "main" and nothing under any other label.
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  std::shared_ptr<FailingWindow> main;
};

TEST(ShowMain, EachStepIsSentWhateverBecameOfTheOneBefore) {
  const vemra::testing::ScratchDir scratch;
  AppWithFailingMain app(scratch.path());
  app.main = std::make_shared<FailingWindow>(app, window_config("main", false));
  vemra::window::show_main(app);
  EXPECT_EQ(app.main->operations(), kShowOps);
  // set_focus still ran and took effect after both earlier steps failed.
  EXPECT_TRUE(app.main->focused());
}

TEST(ShowMain, ManyThreadsAtOnceWhileTheWindowGoesAway) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window_config("main", false)).ok());
  const std::shared_ptr<platform::Window> main = app.window("main");

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) vemra::window::show_main(app);
    });
  }
  // A ninth thread destroys the window at an unpredictable point among the 8 × 200 calls.
  threads.emplace_back([&] { app.destroy_window("main"); });
  for (auto& t : threads) t.join();

  // Every call that found the window sent the three steps in order within the call; a handle
  // answers "Window unavailable" from the window's end on, so the one call per thread that the
  // end cut short sent only the first steps; calls after the window was gone sent nothing.
  const auto ops = static_cast<fake::FakeWindow&>(*main).operations();
  const auto count = [&](const std::string& op) { return std::count(ops.begin(), ops.end(), op); };
  // At most 8 × 200 × 3 = 4800 operations.
  EXPECT_LE(ops.size(), static_cast<std::size_t>(kThreads * kCalls * 3));
  EXPECT_GE(count("show"), count("unminimize"));
  EXPECT_GE(count("unminimize"), count("set_focus"));
  // Only the one call per thread cut short by the window's end can stop early, so show exceeds
  // set_focus by at most 8.
  EXPECT_LE(count("show") - count("set_focus"), kThreads);
  EXPECT_EQ(count("show") + count("unminimize") + count("set_focus"), static_cast<long>(ops.size()));
  EXPECT_EQ(app.window("main"), nullptr);
  // After all threads joined, a further call must add nothing to the old window's record.
  vemra::window::show_main(app);
  EXPECT_EQ(static_cast<fake::FakeWindow&>(*main).operations().size(), ops.size());
}

}  // namespace
