#include "notifications.hpp"

#include <gio/gdesktopappinfo.h>
#include <libnotify/notify.h>

#include <array>

#include "gobject_ptr.hpp"

namespace platform::gtk {

namespace {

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
  // notify_init only records the name; the bus is first used by the show below.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("The notification service is unavailable");
  // The body is markup to most notification servers; the page's text must stay text.
  GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
  GObjectPtr<NotifyNotification> notification(notify_notification_new(title.c_str(), escaped.get(), nullptr));
  if (!notification) return fail("The notification could not be created");
  ErrorSlot error;
  if (!notify_notification_show(notification.get(), error.out())) {
    return fail(std::string("The notification could not be shown: ") + error.message());
  }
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
  return fail("This desktop has no notification settings to open");
}

}  // namespace platform::gtk
