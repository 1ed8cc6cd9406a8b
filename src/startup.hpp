#pragma once
// Start-up: the handlers the application is built with. Toolkit-free, so the tests drive them over
// the fake platform; the entry on the real platform is main.cpp.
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

}  // namespace vemra
