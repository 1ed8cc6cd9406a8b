#pragma once
// The status-bar item and the shell's one way of bringing the main window forward.
#include "platform/app.hpp"

namespace vemra::tray {

// Shows, unminimises and focuses the window "main"; does nothing when it is gone. Each step is
// asked for whatever became of the one before, and failures are dropped. Callable from any
// thread: the platform posts window operations to the event loop and this never waits for them.
void show_main(platform::App& app);

}  // namespace vemra::tray
