#pragma once
// The three tokens handed to the page after a successful sign-in.
#include <nlohmann/json.hpp>

#include <string>

namespace vemra::auth {

struct DesktopTokens {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
};

// {"idToken":…,"accessToken":…,"refreshToken":…}, in that order.
[[nodiscard]] nlohmann::ordered_json to_json(const DesktopTokens& tokens);

}  // namespace vemra::auth
