/*
 * Refuses a new status-bar item if one already exists or its id is empty or contains '/', and
 * builds the missing-item message.
 */
#include "platform/menu.hpp"

namespace platform {

Result<void> check_new_tray(const TrayConfig& config, bool exists) {
  if (exists) return fail("The status-bar item exists already");
  if (config.id.empty() || config.id.find('/') != std::string::npos) return fail("Invalid status-bar item id");
  return {};
}

std::string no_tray_item_text(std::string_view id) {
  return "The status-bar menu has no item `" + std::string(id) + "`";
}

}  // namespace platform
