#include "menu.hpp"

namespace vemra::menu {

nlohmann::ordered_json to_json(const CommandPayload& payload) {
  nlohmann::ordered_json j;
  j["command"] = payload.command;
  return j;
}

}  // namespace vemra::menu
