/*
 * Decides whether the calling window may run a command. Each check reads the window's URL first
 * and refuses with kWindowUnavailable when it cannot be read; it passes only when both the
 * window's label and the page it shows match, and otherwise refuses with a fixed text.
 */
#include "caller_checks.hpp"

#include <string>

#include "web_origin.hpp"
#include "navigation.hpp"
#include "quick_ask.hpp"
#include "main_window.hpp"

namespace vemra::commands {

platform::Result<void> require_web_app(platform::Window& window) {
  auto url = window.url();
  if (!url) return platform::fail(std::string(kWindowUnavailable));
  // The web origin is computed only for the window that may pass.
  if (window.label() == window::kMainLabel && navigation::is_app_origin(url.value(), config::web_origin())) return {};
  return platform::fail(kOnlyVemra);
}

platform::Result<void> require_quick_ask(platform::Window& window) {
  auto url = window.url();
  if (!url) return platform::fail(std::string(kWindowUnavailable));
  if (window.label() == quick_ask::kLabel && quick_ask::is_bundled_page(url.value())) return {};
  return platform::fail(kNotAllowed);
}

platform::Result<void> check_caller(Caller caller, platform::Window& window) {
  switch (caller) {
    case Caller::Anyone:
      return {};
    case Caller::WebApp:
      return require_web_app(window);
    case Caller::QuickAsk:
      return require_quick_ask(window);
  }
  // Reached only for a Caller value outside the three enumerators, such as one cast from an
  // integer; it is refused rather than allowed.
  return platform::fail(kNotAllowed);
}

}  // namespace vemra::commands
