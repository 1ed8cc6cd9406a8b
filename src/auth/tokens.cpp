/*
 * Turns a successful sign-in's three tokens into the page's JSON object with camel-case keys in a
 * fixed order.
 */
#include "auth/tokens.hpp"

namespace vemra::auth {

nlohmann::ordered_json to_json(const DesktopTokens& tokens) {
  nlohmann::ordered_json j;
  j["idToken"] = tokens.id_token;
  j["accessToken"] = tokens.access_token;
  j["refreshToken"] = tokens.refresh_token;
  return j;
}

}  // namespace vemra::auth
