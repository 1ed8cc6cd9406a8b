#include "launcher_badge.hpp"

#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "session_bus.hpp"

namespace platform::gtk {

Result<void> send_badge(const std::string& desktop_id, std::optional<unsigned> count) {
  auto bus = session_bus();
  if (!bus) return bus.error();
  ErrorSlot error;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // With nullopt, count 0 is sent with count-visible false, which hides the badge; with 5, it
  // sends 5 and true.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string app_uri = "application://" + desktop_id;
  if (!g_dbus_connection_emit_signal(bus->get(), nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &properties), error.out())) {
    return fail(std::string("The badge could not be sent: ") + error.message());
  }
  // Flushes so the signal leaves now instead of waiting in the connection's queue.
  g_dbus_connection_flush_sync(bus->get(), nullptr, nullptr);
  return {};
}

}  // namespace platform::gtk
