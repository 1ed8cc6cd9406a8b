#pragma once
// The desktop's notification service (freedesktop notifications over the session bus) and its
// settings panel. Main thread only.
#include <string>

#include "platform/result.hpp"

namespace platform::gtk {

// Sends one notification to the service without waiting for its answer, so a server that hangs
// cannot hold the window; an error only when it cannot be sent at all (no session bus). A later
// failure of delivery is logged, not answered. The body is escaped, so the service shows it as
// plain text, never as markup.
[[nodiscard]] Result<void> show_notification(const std::string& app_name, const std::string& title,
                                             const std::string& body);

// Starts the desktop's notification settings (GNOME, KDE Plasma or Xfce); an error when none of
// them is installed or it cannot be started.
[[nodiscard]] Result<void> open_notification_settings_panel();

}  // namespace platform::gtk
