#pragma once
// The application menu and the event "vemra:command" through which menus and Quick Ask ask the
// web application in the main window to do something.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace vemra::menu {

inline constexpr const char* kCommandEvent = "vemra:command";

// The product's pages that the Help menu opens in the user's browser.
inline constexpr const char* kHelpCenterUrl = "https://help.vemra.io/";
inline constexpr const char* kContactUrl = "https://vemra.io/contact";

// The payload of "vemra:command": {"command": <command value>}.
struct CommandPayload {
  std::string command;
};

[[nodiscard]] nlohmann::ordered_json to_json(const CommandPayload& payload);

// A menu item that sends "main" a command value when chosen.
struct CommandItem {
  std::string_view id;
  const char* command;
};

// The command value of the item with that id (exact, case-sensitive), or nullptr.
[[nodiscard]] const char* command_of(std::span<const CommandItem> items, std::string_view id);

// The menu bar: "Vemra", "File", "Edit", "View", "Go", "Window" and "Help", in that order.
// Accelerators are written in the toolkit's grammar ("CmdOrCtrl+Shift+N").
[[nodiscard]] platform::Result<platform::Menu> build(platform::App& app);

// Acts on the chosen item's id (exact, case-sensitive); any other id does nothing. Quit, the
// update check and the two Help pages act with or without a main window; every other item acts
// on "main" and does nothing when it is gone. Failures are dropped.
void handle(platform::App& app, const std::string& id);

// Emits "vemra:command" with {"command": command} to "main"; a failure is dropped.
void send(platform::App& app, const std::string& command);

// The script that moves the page body's zoom by `step`, held within 0.5 to 2; the step is
// written as the shortest text that reads back as the same double.
[[nodiscard]] std::string zoom_step_script(double step);

}  // namespace vemra::menu
