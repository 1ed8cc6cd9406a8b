#pragma once
// Who may run a command: the caller checks that the command table applies, given the calling
// window, after the command's inputs have been taken.
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace vemra::commands {

// Texts the page sees.
inline constexpr std::string_view kWindowUnavailable = platform::kWindowUnavailableText;
inline constexpr const char* kOnlyVemra = "Native commands are available only to Vemra";
inline constexpr const char* kNotAllowed = "Not allowed";

enum class Caller {
  Anyone,    // no check: the permission table alone decides
  WebApp,    // require_web_app
  QuickAsk,  // require_quick_ask
};

// The window "main" showing a page of the web origin.
[[nodiscard]] platform::Result<void> require_web_app(platform::Window& window);
// The window "quick-ask" showing a built-in page.
[[nodiscard]] platform::Result<void> require_quick_ask(platform::Window& window);
// The check that `caller` names.
[[nodiscard]] platform::Result<void> check_caller(Caller caller, platform::Window& window);

}  // namespace vemra::commands
