#pragma once
// Work-arounds for faults of the toolkit and the desktop, each named once here with why it is
// needed and when it can go. Header-only, so the start-up benchmark's bare window makes the same
// choices as the program it is compared with.
#include <glib.h>

#include <cstdlib>

namespace platform::gtk::workaround {

// Under software GL (Xvfb, virtual machines, no GPU driver) WebKitGTK's DMA-BUF renderer costs the
// three WebKit processes about 280 MB of PSS against about 190 MB without it, and paints the first
// frames about 500 ms after load (shader compilation) against 10-30 ms. Call it before WebKit
// starts; a value already in the environment is kept, so a user can choose otherwise.
// Can go when the WebKitGTK the program ships on measures as well with that renderer (bench/startup).
inline void disable_dmabuf_renderer() { setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); }

// On X11 a global shortcut is a passive key grab: while its keys are down the grab holds the
// keyboard focus, and GDK reports that as the window losing focus. Reported at once, a window that
// hides on focus loss would be hidden by the very key press meant to toggle it, so a loss is
// reported this long after, and only if the window has not had focus back (a grab's end gives it
// back) or been shown again.
// Can go when X11 sessions no longer bind global shortcuts by a key grab (the portal's shortcuts,
// as on Wayland, take no focus).
inline constexpr guint kFocusLossDelayMs = 150;

}  // namespace platform::gtk::workaround
