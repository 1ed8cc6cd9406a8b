#pragma once
// The count on the application's launcher (Unity's LauncherEntry signal on the session bus, which
// docks and panels of several desktops follow).
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform::gtk {

// Sends the badge count (nullopt hides it) for the launcher entry "<desktop_id>".
[[nodiscard]] Result<void> send_badge(const std::string& desktop_id, std::optional<unsigned> count);

}  // namespace platform::gtk
