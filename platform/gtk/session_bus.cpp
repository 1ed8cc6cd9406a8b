/*
 * Connects to the D-Bus session bus synchronously, turning a failure into a Result error that
 * carries GLib's message.
 */
#include <gio/gio.h>

#include <string>

#include "session_bus.hpp"

namespace platform::gtk {

Result<GObjectPtr<GDBusConnection>> session_bus() {
  ErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail(std::string("The session bus is unavailable: ") + error.message());
  return bus;
}

}  // namespace platform::gtk
