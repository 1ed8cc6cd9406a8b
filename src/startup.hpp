#pragma once
// Start-up and run loop: assembles the application, builds the compile-time context on its own
// thread, and runs the event loop until the process exits.
#include "platform/app.hpp"

namespace vemra {

// The handlers the application is built with: setup, run events, window events, second launch.
[[nodiscard]] platform::AppHandlers handlers();

// The setup step, once, on the main thread when the event loop is ready.
[[nodiscard]] platform::Result<void> setup(platform::App& app);

// Registers the managed state that exists before any window.
[[nodiscard]] platform::Result<void> manage_state(platform::App& app);

// Window events: the bar hides when it loses focus, and a close of it only hides it; closing
// "main" hides it instead while the settings say to keep running in the background (or cannot be
// read).
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event);

// Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vemra
