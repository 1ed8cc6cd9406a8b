#pragma once
// The main window: the one webview in which the web application runs, and the one way of bringing
// it forward.
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace vemra::window {

inline constexpr const char* kMainLabel = "main";
// The product token does not follow the application's version.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 VemraDesktop/1.0.0";

// The attributes and handlers of "main"; the web origin is taken once, here.
[[nodiscard]] platform::WindowConfig main_config(platform::App& app);

// Creates "main" on the loader page; the platform's creation error is returned unchanged.
[[nodiscard]] platform::Result<void> build_main(platform::App& app);

// Shows, unminimises and focuses the window "main"; does nothing when it is gone. Each step is
// asked for whatever became of the one before, and failures are dropped. Callable from any
// thread: the platform posts window operations to the event loop and this never waits for them.
void show_main(platform::App& app);

}  // namespace vemra::window
