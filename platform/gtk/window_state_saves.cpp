#include "window_state_saves.hpp"

#include <glib.h>

#include <chrono>

#include "gtk_app.hpp"
#include "native_window.hpp"

namespace platform::gtk {

namespace {

constexpr gint64 kSettleUs = std::chrono::microseconds(kStateSettleDelay).count();

// One timer per window, armed at the first change and not moved by the ones after it: a drag
// costs a time stamp per change, not a timer.
void save_when_settled(NativeWindow& window, gint64 delay_us) {
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::microseconds(delay_us));
  window.pending_state_save = after(window, delay, "a window's state", [](NativeWindow& native) {
    // Changes that came while the timer ran put the write off again, for what is left of the delay.
    const gint64 quiet = g_get_monotonic_time() - native.last_state_change;
    if (quiet < kSettleUs) save_when_settled(native, kSettleUs - quiet);
    else native.app.save_window_state(native, GtkApp::StateWrite::WhenChanged);
  });
}

}  // namespace

void window_state_changed(NativeWindow& window) {
  if (window.destroyed || !window.app.persists(window.config.label)) return;
  window.last_state_change = g_get_monotonic_time();
  if (!window.pending_state_save.pending()) save_when_settled(window, kSettleUs);
}

}  // namespace platform::gtk
