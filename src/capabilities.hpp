#pragma once
// The run-time capability "web-app": lets pages of the web origin in the main window call the
// program's web-app commands and the few platform operations they need.
#include <string>
#include <string_view>

#include "platform/acl.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace vemra::capabilities {

// Grants the capability for config::web_origin(). Called once at setup, before any window.
[[nodiscard]] platform::Result<void> grant_web_app(platform::App& app);

// The same for a given origin: adds nothing when its host text is exactly "localhost" or
// "127.0.0.1"; otherwise adds web_app_capability(origin) and returns the platform's result.
[[nodiscard]] platform::Result<void> grant_web_app_for(platform::App& app,
                                                       const platform::url::Url& origin);

// The permission of the program's manifest that allows one of its commands: "allow-" and the name
// with '-' for '_' ("app_info" → "allow-app-info").
[[nodiscard]] std::string permission_of(std::string_view command);

// The capability: window "main", built-in pages and the origin's remote pattern, 20
// permissions in a fixed order (the platform's six, then the web-app commands in table order).
[[nodiscard]] platform::acl::Capability web_app_capability(const platform::url::Url& origin);

}  // namespace vemra::capabilities
