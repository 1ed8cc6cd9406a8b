#pragma once
// Backend pieces that have no state of their own: the built-in scheme, standard
// folders, the external opener and the pointer and monitor queries.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

class GtkApp;

// Registers our scheme (secure, CORS-enabled) on the context, served from the app's table.
void register_builtin_scheme(GtkApp& app, WebKitWebContext* context);

// XDG folders of the application (not created) and the user's Downloads folder.
[[nodiscard]] Result<std::filesystem::path> user_config_dir(const std::string& identifier);
[[nodiscard]] Result<std::filesystem::path> user_data_dir(const std::string& identifier);
[[nodiscard]] Result<std::filesystem::path> user_downloads_dir();

// Hands a URL to the desktop's default handler for it; never through a shell.
[[nodiscard]] Result<void> open_with_default_handler(const std::string& url);

// The session bus, or the user's text of why it cannot be reached.
[[nodiscard]] Result<GObjectPtr<GDBusConnection>> session_bus();

// Which windowing system GTK chose (GTK's own choice; the program forces none).
[[nodiscard]] bool is_x11_display();
[[nodiscard]] bool is_wayland_display();

// Main thread only. Physical pixels. Wayland tells no client where the pointer is on the
// screen: there the position is an error.
[[nodiscard]] Result<PhysicalPosition> pointer_position();
[[nodiscard]] std::vector<Monitor> list_monitors();
[[nodiscard]] std::optional<Monitor> find_primary_monitor();

}  // namespace platform::gtk
