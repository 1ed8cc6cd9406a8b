#pragma once
// The D-Bus session bus, shared by the services that talk to the desktop over it.
#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

// The desktop portal: one bus name and one object path for all of its interfaces.
inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The session bus, or the user's text of why it cannot be reached.
[[nodiscard]] Result<GObjectPtr<GDBusConnection>> session_bus();

}  // namespace platform::gtk
