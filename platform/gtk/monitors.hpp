#pragma once
// Pointer position and monitors, in physical pixels.
#include <optional>
#include <vector>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

// Main thread only. Wayland tells no client where the pointer is on the screen: there the
// position is an error.
[[nodiscard]] Result<PhysicalPosition> pointer_position();
[[nodiscard]] std::vector<Monitor> list_monitors();
[[nodiscard]] std::optional<Monitor> find_primary_monitor();

}  // namespace platform::gtk
