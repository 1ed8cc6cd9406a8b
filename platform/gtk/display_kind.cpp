// Which windowing system GTK chose. The program forces none; the few services that exist on one
// system only (key grabs, global pointer position, the X11 tray) ask here.
#include "display_kind.hpp"

// Last: the X11 headers define macros (None, Status, ...) that would break ours.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace platform::gtk {

bool is_x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

bool is_wayland_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

}  // namespace platform::gtk
