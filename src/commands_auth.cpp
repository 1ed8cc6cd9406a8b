// The entry points of sign-in: each hands over to the sign-in service, whose answer (nothing, or its
// text) goes back unchanged.
#include "auth/service.hpp"
#include "commands.hpp"

namespace vemra::commands {

platform::Result<void> auth_begin_google(platform::App& app, auth::AuthService& service) {
  return service.begin(app, auth::IdentityProvider::Google);
}

platform::Result<void> auth_begin_apple(platform::App& app, auth::AuthService& service) {
  return service.begin(app, auth::IdentityProvider::Apple);
}

platform::Result<void> auth_cancel(auth::AuthService& service) {
  return service.cancel();
}

platform::Result<void> auth_sign_out(auth::AuthService& service) {
  return service.sign_out();
}

}  // namespace vemra::commands
