#pragma once
// Which windowing system GTK chose (GTK's own choice; the program forces none).

namespace platform::gtk {

[[nodiscard]] bool is_x11_display();
[[nodiscard]] bool is_wayland_display();

}  // namespace platform::gtk
