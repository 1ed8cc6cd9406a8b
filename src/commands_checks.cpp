// The caller checks, the configuration folder, and the two commands small enough to need nothing
// else: taking the waiting question and the waiting sign-in outcome.
#include "auth/outbox.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "navigation.hpp"
#include "quick_ask.hpp"

namespace vemra::commands {

platform::Result<void> require_web_app(platform::Window& window) {
  auto url = window.url();
  if (!url) return platform::fail(kWindowUnavailable);
  // The web origin is computed only for the window that may pass.
  if (window.label() == "main" && navigation::is_app_origin(url.value(), config::web_origin())) return {};
  return platform::fail(kOnlyVemra);
}

platform::Result<void> require_quick_ask(platform::Window& window) {
  auto url = window.url();
  if (!url) return platform::fail(kWindowUnavailable);
  if (window.label() == "quick-ask" && quick_ask::is_bundled_page(url.value())) return {};
  return platform::fail(kNotAllowed);
}

platform::Result<std::filesystem::path> config_dir(platform::App& app) {
  auto dir = app.config_dir();
  if (!dir) return platform::fail(kSettingsUnavailable);  // the platform's own text is dropped
  return dir.value();
}

platform::Result<std::optional<std::string>> quick_ask_take(platform::Window& window, QuickAskOutbox& outbox) {
  if (auto ok = require_web_app(window); !ok) return ok.error();
  return outbox.take();
}

platform::Result<std::optional<auth::AuthOutcome>> auth_take_result(platform::Window& window,
                                                                   auth::AuthOutbox& outbox) {
  if (auto ok = require_web_app(window); !ok) return ok.error();
  return outbox.take();
}

}  // namespace vemra::commands
