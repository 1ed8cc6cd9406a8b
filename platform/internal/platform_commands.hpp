#pragma once
// The platform's own commands, the families "event" and "window", served the same way on every
// backend: one table of keys, arguments taken with platform::args, each command acting on the
// calling window through the Window interface.
//
// | key                        | arguments                                   | answer                  |
// | event.listen               | event, handler (u32)                        | handler                 |
// | event.unlisten             | event, eventId (u32)                        | null                    |
// | event.emit                 | event, payload (optional)                   | null; every window      |
// | event.emit_to              | target (label), event, payload (optional)   | null; that window only  |
// | window.start_dragging      | none                                        | null                    |
// | window.toggle_maximize     | none                                        | null                    |
// | window.set_background_color| color: [r,g,b], [r,g,b,a] (0-255) or null   | null                    |
// | window.set_theme           | theme: "light", "dark" or null              | null                    |
// | window.inner_size, outer_size         | none                             | {"width","height"}      |
// | window.inner_position, outer_position | none                             | {"x","y"}               |
// | window.scale_factor        | none                                        | a number                |
// | window.is_focused, is_visible, is_maximized, is_minimized, is_fullscreen | true or false    |
// | window.title               | none                                        | the title text          |
// | window.theme               | none                                        | "light" or "dark"       |
#include <span>
#include <string_view>

#include "platform/bridge.hpp"

namespace platform::platform_commands {

// Every key the platform serves, in table order.
[[nodiscard]] std::span<const std::string_view> keys();

// The platform handler that dispatch() takes: answers every key of keys() and returns true;
// returns false, leaving the call untouched, for any other name.
bool invoke(App& app, Invoke& call);

}  // namespace platform::platform_commands
