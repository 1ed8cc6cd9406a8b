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

// The loader page opened on its trouble screen, where it waits for "Retry": what "main" shows
// once the platform has stopped reloading a page whose web process kept ending, since probing on
// its own would only hand the window back to that page.
inline constexpr const char* kTroublePage = "index.html?screen=trouble";

// Creates "main" on the loader page; the platform's creation error is returned unchanged.
[[nodiscard]] platform::Result<void> build_main(platform::App& app);

// Shows, unminimises and focuses the window "main"; does nothing when it is gone. Each step is
// asked for whatever became of the one before, and failures are dropped. Callable from any
// thread: the platform posts window operations to the event loop and this never waits for them.
void show_main(platform::App& app);

// "main" has lost its page (platform::WindowEvent::Kind::PageLost): it shows kTroublePage. A
// failed navigation is dropped: the window is gone or going.
void show_trouble(platform::Window& main);

}  // namespace vemra::window
