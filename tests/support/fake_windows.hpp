#pragma once
// The windows a test gives the fake application, and the commands the program sends the main
// page, shared by the tests of the menus, the status-bar item and showing the main window.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_app.hpp"
#include "platform/app.hpp"

namespace vemra::testing {

inline platform::WindowConfig window_config(std::string label, std::string page, bool visible = true) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.page = std::move(page);
  config.visible = visible;
  return config;
}

// The commands sent so far, in order: every event the fake recorded must be a "vemra:command"
// to "main" carrying only its command.
inline std::vector<std::string> commands_sent(const fake::FakeApp& app) {
  std::vector<std::string> commands;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.event, "vemra:command");
    EXPECT_EQ(e.payload.size(), 1u);
    commands.push_back(e.payload.value("command", std::string("<no command>")));
  }
  return commands;
}

}  // namespace vemra::testing
