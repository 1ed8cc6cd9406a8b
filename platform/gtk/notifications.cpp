#include "notifications.hpp"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "gobject_ptr.hpp"
#include "platform/app.hpp"
#include "internal/guard.hpp"
#include "internal/notification.hpp"
#include "session_bus.hpp"

namespace platform::gtk {

namespace {

// The freedesktop notification service.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr gint32 kDefaultExpiry = -1;  // the server's own time-out
constexpr guint32 kNewNotification = 0;  // replaces none

// Delivery is past the hand-over the page waited for: a failure is only logged, never with the
// notification's text.
void on_notify_reply(GObject* source, GAsyncResult* result, gpointer) {
  guarded("a notification reply", [&] {
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply) return;
    std::fprintf(stderr, "vemra: a notification was not delivered: %s\n", error.message());
  });
}

// Desktop files that open straight on the notification settings.
constexpr std::array kPanelDesktopIds = {
    "gnome-notifications-panel.desktop",
    "kcm_notifications.desktop",
    "xfce4-notifyd-config.desktop",
};

// Settings programs that take the panel to show as their argument; fixed texts, no shell.
struct PanelProgram {
  const char* program;
  const char* command_line;
};
constexpr std::array kPanelPrograms = {
    PanelProgram{"gnome-control-center", "gnome-control-center notifications"},
    PanelProgram{"systemsettings", "systemsettings kcm_notifications"},
};

}  // namespace

Result<void> show_notification(const std::string& app_name, const std::string& title, const std::string& body) {
  if (auto valid = check_notification_text(app_name, title, body); !valid) return valid;
  auto bus = session_bus();
  if (!bus) return bus.error();
  // The body is markup to most notification servers; the page's text must stay text.
  GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
  GVariant* args = g_variant_new("(susss@asa{sv}i)", app_name.c_str(), kNewNotification, "", title.c_str(),
                                 escaped.get(), g_variant_new_strv(nullptr, 0), &hints, kDefaultExpiry);
  // Sent, not waited for: a server that never answers must not hold the main loop. The reply
  // comes back to this (the main) thread's loop.
  g_dbus_connection_call(bus->get(), kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_notify_reply, nullptr);
  return {};
}

Result<void> open_notification_settings_panel() {
  for (const char* id : kPanelDesktopIds) {
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id));
    if (!info) continue;
    ErrorSlot error;
    if (g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out())) return {};
  }
  for (const auto& panel : kPanelPrograms) {
    GCharPtr path(g_find_program_in_path(panel.program));
    if (!path) continue;
    ErrorSlot error;
    GObjectPtr<GAppInfo> info(
        g_app_info_create_from_commandline(panel.command_line, nullptr, G_APP_INFO_CREATE_NONE, error.out()));
    if (info && g_app_info_launch(info.get(), nullptr, nullptr, error.out())) return {};
  }
  return fail(std::string(kNoNotificationSettingsText));
}

}  // namespace platform::gtk
