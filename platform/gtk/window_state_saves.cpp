#include "window_state_saves.hpp"

#include <glib.h>

#include <memory>

#include "gtk_app.hpp"
#include "native_window.hpp"
#include "internal/guard.hpp"

namespace platform::gtk {

namespace {

constexpr gint64 kSettleUs = std::chrono::microseconds(kStateSettleDelay).count();

void save_when_settled(NativeWindow& window, gint64 delay_us);

gboolean on_save_due(gpointer data) {
  auto native = static_cast<std::weak_ptr<NativeWindow>*>(data)->lock();
  if (!native) return G_SOURCE_REMOVE;
  native->pending_state_save = 0;
  if (native->destroyed) return G_SOURCE_REMOVE;
  guarded("a window's state", [&] {
    // Changes that came while the timer ran put the write off again, for what is left of the delay.
    const gint64 quiet = g_get_monotonic_time() - native->last_state_change;
    if (quiet < kSettleUs) save_when_settled(*native, kSettleUs - quiet);
    else native->app.save_window_state(*native, GtkApp::StateWrite::WhenChanged);
  });
  return G_SOURCE_REMOVE;
}

// One timer per window, armed at the first change and not moved by the ones after it: a drag
// costs a time stamp per change, not a timer.
void save_when_settled(NativeWindow& window, gint64 delay_us) {
  const auto delay_ms = static_cast<guint>((delay_us + 999) / 1000);
  window.pending_state_save = g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms, &on_save_due, new std::weak_ptr<NativeWindow>(window.weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<NativeWindow>*>(data); });
}

}  // namespace

void window_state_changed(NativeWindow& window) {
  if (window.destroyed || !window.app.persists(window.config.label)) return;
  window.last_state_change = g_get_monotonic_time();
  if (window.pending_state_save == 0) save_when_settled(window, kSettleUs);
}

}  // namespace platform::gtk
