#pragma once
// A window's state written once it settles. The user's size and place must not wait for the quit:
// a session can end without one (the display server goes away and the toolkit ends the process
// at once). A drag sends dozens of changes a second, so each change only puts the write off: one
// write, kStateSettleDelay after the last change.
#include <chrono>

namespace platform::gtk {

struct NativeWindow;

inline constexpr std::chrono::milliseconds kStateSettleDelay{1000};

// The window was moved or resized, or maximised or put in full screen (or back). A window whose
// state is not kept is left alone. Main thread.
void window_state_changed(NativeWindow& window);

}  // namespace platform::gtk
