#pragma once
// The application menu and the event "vemra:command" through which menus and Quick Ask ask the
// web application in the main window to do something.
#include <nlohmann/json.hpp>

#include <string>

namespace vemra::menu {

inline constexpr const char* kCommandEvent = "vemra:command";

// The payload of "vemra:command": {"command": <command value>}.
struct CommandPayload {
  std::string command;
};

[[nodiscard]] nlohmann::ordered_json to_json(const CommandPayload& payload);

}  // namespace vemra::menu
