/*
 * Checks that a new window label is refused when empty or already taken, both through
 * check_new_window_label and through the fake backend's create_window, with the same messages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "fake_app.hpp"
#include "scratch_dir.hpp"
#include "platform/window.hpp"

namespace {

// Builds a minimal config that differs only in its label; every window gets the same page.
platform::WindowConfig window(std::string label) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.page = "index.html";
  return config;
}

TEST(WindowLabel, NewLabelMustBeNonEmptyAndFree) {
  struct Case {
    std::string label;
    bool taken;
    bool ok;
    std::string message;
  };
  // An empty label gets "needs a label" even when `taken` is also true, so emptiness is checked
  // before the label is looked up.
  const Case cases[] = {
      {"main", false, true, ""},
      {"quick-ask", false, true, ""},
      {"main", true, false, "A window labelled `main` already exists"},
      {"", false, false, "A window needs a label"},
      {"", true, false, "A window needs a label"},
  };
  for (const auto& c : cases) {
    auto done = platform::check_new_window_label(c.label, c.taken);
    EXPECT_EQ(done.ok(), c.ok) << c.label << " taken=" << c.taken;
    // A message is only compared when the label is refused.
    if (!c.ok) {
      EXPECT_EQ(done.message(), c.message) << c.label;
    }
  }
}

// The fake backend follows the same rule as the real one.
TEST(WindowLabel, FakeBackendRefusesTakenAndEmptyLabels) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window("main")).ok());
  auto again = app.create_window(window("main"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "A window labelled `main` already exists");
  auto empty = app.create_window(window(""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.message(), "A window needs a label");
  // The refused attempts did not occupy a label, so a fresh label still succeeds.
  EXPECT_TRUE(app.create_window(window("other")).ok());
}

}  // namespace
