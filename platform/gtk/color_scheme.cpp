/*
 * Tracks the desktop's light or dark preference through the Settings portal on the session bus and
 * combines it with a page's chosen theme into GTK's prefer-dark setting. follow_desktop fetches
 * the bus without waiting; on_bus then subscribes to SettingChanged and reads the setting with
 * ReadOne, falling back to Read when the portal does not know that method. Every read answer and
 * change signal ends in desktop_says, which stores the scheme and calls apply, while choose stores
 * the page's theme and calls apply too. The callbacks get the raw Impl pointer, and the shared
 * cancellable, cancelled in the destructor, makes pending ones return before they touch it.
 */
#include "color_scheme.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "gobject_ptr.hpp"
#include "internal/guard.hpp"
#include "internal/trace.hpp"
#include "session_bus.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
// Unwrapping stops after two variant boxes, the depth of Read's answer.
constexpr int kMostBoxes = 2;

std::string_view scheme_name(DesktopScheme scheme) {
  switch (scheme) {
    case DesktopScheme::PreferDark: return "dark";
    case DesktopScheme::PreferLight: return "light";
    case DesktopScheme::NoPreference: break;
  }
  return "no preference";
}

bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

std::optional<DesktopScheme> desktop_scheme_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  GVariant* current = value;
  GVariantPtr unboxed;
  int boxes = 0;
  // Example: Read's "v" holding "v" holding "u" takes two passes to reach the uint32, ReadOne's
  // single box takes one, and a bare "u" with no box leaves boxes at 0 and is refused below. The
  // inner value is fetched before reset drops the box that current points into.
  while (boxes < kMostBoxes && g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    unboxed.reset(g_variant_get_variant(current));
    current = unboxed.get();
    ++boxes;
  }
  if (boxes == 0 || !g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  // 1 is dark and 2 is light; 0 and any other number mean no preference.
  switch (g_variant_get_uint32(current)) {
    case 1: return DesktopScheme::PreferDark;
    case 2: return DesktopScheme::PreferLight;
    default: return DesktopScheme::NoPreference;
  }
}

std::optional<bool> prefer_dark(std::optional<Theme> chosen, std::optional<DesktopScheme> desktop) {
  // A page's choice wins outright; no desktop answer yet, or NoPreference, gives nullopt.
  if (chosen) return *chosen == Theme::Dark;
  if (desktop == DesktopScheme::PreferDark) return true;
  if (desktop == DesktopScheme::PreferLight) return false;
  return std::nullopt;
}

struct ColorScheme::Impl {
  // Shared by the bus lookup and every portal call, so a single cancel in the destructor stops all
  // of them.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool started = false;
  GObjectPtr<GDBusConnection> bus;
  // 0 means not subscribed, and only a non-zero id is unsubscribed.
  guint changed_subscription = 0;
  std::optional<Theme> chosen;
  std::optional<DesktopScheme> desktop;
  // A change came before the answer to the first read: that answer is the older news.
  bool changed_since_read = false;

  ~Impl() {
    // Cancelling first makes pending calls finish with G_IO_ERROR_CANCELLED, which each callback
    // checks before using its Impl pointer.
    g_cancellable_cancel(cancellable.get());
    if (changed_subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), changed_subscription);
  }

  void apply() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    if (auto dark = prefer_dark(chosen, desktop)) {
      g_object_set(settings, kPreferDark, *dark ? TRUE : FALSE, nullptr);
    } else {
      // With no preference from either side, GTK's own source of the setting takes over again.
      gtk_settings_reset_property(settings, kPreferDark);
    }
  }

  void desktop_says(std::optional<DesktopScheme> scheme, std::string_view how) {
    if (!scheme) return;  // a value of the wrong type tells nothing
    desktop = scheme;
    // Test builds: a mark for each preference taken, for checks that a page's theme still holds.
    if (tracing()) trace("desktop colour scheme " + std::string(how) + ": " + std::string(scheme_name(*scheme)));
    apply();
  }

  // Subscribed before the first read, so no change between the read and its answer is missed.
  void listen() {
    changed_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, this, nullptr);
  }

  void read(const char* method, GAsyncReadyCallback done) {
    g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           -1, cancellable.get(), done, this);
  }

  // The answer to a read: the value, or the error (the portal is missing, has no such setting,
  // or does not know the method).
  void answered(GVariant* reply, std::string_view how) {
    // Once a change signal has arrived, a late read answer is dropped; a failed read has a null
    // reply and leaves the stored scheme as it is.
    if (changed_since_read || reply == nullptr) return;
    // read asks for the reply type "(v)", so child 0 is the boxed setting.
    GVariantPtr value(g_variant_get_child_value(reply, 0));
    desktop_says(desktop_scheme_of(value.get()), how);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
    if (cancelled(*error.out())) return;  // the Impl is gone
    auto* impl = static_cast<Impl*>(data);
    guarded("the session bus for the colour scheme", [&] {
      if (!bus) return;  // no bus: GTK's own setting stays
      impl->bus = std::move(bus);
      impl->listen();
      impl->read("ReadOne", &on_read_one);
    });
  }

  static void on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(*error.out())) return;
    auto* impl = static_cast<Impl*>(data);
    guarded("the desktop's colour scheme", [&] {
      // Portals older than ReadOne have only Read.
      if (g_error_matches(*error.out(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        // Returning here keeps the failed ReadOne's null reply away from answered.
        return impl->read("Read", &on_read);
      }
      // Any other error also leaves a null reply, which answered ignores.
      impl->answered(reply.get(), "read");
    });
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(*error.out())) return;
    auto* impl = static_cast<Impl*>(data);
    guarded("the desktop's colour scheme", [&] { impl->answered(reply.get(), "read"); });
  }

  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("the desktop's change of colour scheme", [&] {
      // The shape is checked first because g_variant_get needs parameters of the matching type.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
      const char* name_space = nullptr;
      const char* key = nullptr;
      GVariant* value = nullptr;
      // The strings are borrowed from parameters, while @v hands over a new reference that owned
      // releases.
      g_variant_get(parameters, "(&s&s@v)", &name_space, &key, &value);
      GVariantPtr owned(value);
      if (std::string_view(name_space) != kNamespace || std::string_view(key) != kKey) return;
      auto scheme = desktop_scheme_of(value);
      if (!scheme) return;
      // Set only for a usable value, so a malformed signal does not discard a pending read's
      // answer.
      impl->changed_since_read = true;
      impl->desktop_says(scheme, "changed");
    });
  }
};

ColorScheme::ColorScheme() : impl_(std::make_unique<Impl>()) {}
ColorScheme::~ColorScheme() = default;

void ColorScheme::follow_desktop() {
  // Later calls do nothing, so there is at most one subscription and one start-up read.
  if (impl_->started) return;
  impl_->started = true;
  g_bus_get(G_BUS_TYPE_SESSION, impl_->cancellable.get(), &Impl::on_bus, impl_.get());
}

void ColorScheme::choose(std::optional<Theme> theme) {
  // Applied at once with whatever desktop value has arrived so far.
  impl_->chosen = theme;
  impl_->apply();
}

}  // namespace platform::gtk
