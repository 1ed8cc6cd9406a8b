#pragma once
// The desktop's notification service (freedesktop notifications through libnotify) and its
// settings panel. Main thread only.
#include <string>

#include "platform/result.hpp"

namespace platform::gtk {

// Hands one notification to the service and returns once it took it (or refused). The body is
// escaped, so the service shows it as plain text, never as markup.
[[nodiscard]] Result<void> show_notification(const std::string& app_name, const std::string& title,
                                             const std::string& body);

// Starts the desktop's notification settings (GNOME, KDE Plasma or Xfce); an error when none of
// them is installed or it cannot be started.
[[nodiscard]] Result<void> open_notification_settings_panel();

}  // namespace platform::gtk
