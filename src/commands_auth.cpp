// The entry points of sign-in: each runs the web-app check and hands over to the sign-in service,
// whose answer (nothing, or its text) goes back unchanged.
#include "auth/service.hpp"
#include "commands.hpp"

namespace vemra::commands {

platform::Result<void> auth_begin_google(platform::Window& window, platform::App& app, auth::AuthService& service) {
  if (auto ok = require_web_app(window); !ok) return ok;
  return service.begin(app, auth::IdentityProvider::Google);
}

platform::Result<void> auth_begin_apple(platform::Window& window, platform::App& app, auth::AuthService& service) {
  if (auto ok = require_web_app(window); !ok) return ok;
  return service.begin(app, auth::IdentityProvider::Apple);
}

platform::Result<void> auth_cancel(platform::Window& window, auth::AuthService& service) {
  if (auto ok = require_web_app(window); !ok) return ok;
  return service.cancel();
}

platform::Result<void> auth_sign_out(platform::Window& window, auth::AuthService& service) {
  if (auto ok = require_web_app(window); !ok) return ok;
  return service.sign_out();
}

}  // namespace vemra::commands
