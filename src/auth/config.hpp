#pragma once
// The validated form of the built-in sign-in constants (app client, user pool, hosted domain) and
// the endpoints derived from them. Nothing is cached: every sign-in operation loads it afresh.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vemra::auth {

// The text of a hosted sign-in domain that is not an https origin.
inline constexpr std::string_view kInvalidDomain = "Invalid OAuth domain";

struct AuthConfig {
  std::string client_id;  // trimmed client identifier; also the expected ID-token audience
  std::string issuer;     // "https://" + provider host for the pool's region + "/" + pool id
  std::string domain;     // hosted sign-in origin exactly as written, no trailing "/"

  // Checks, in order (the first failure decides the text):
  //   1. client id, trimmed of Unicode white space: at least 6 bytes of [0-9a-z], without
  //      "placeholder"                        -> "Desktop sign-in needs a configured Cognito app client"
  //   2. pool id has a "_"; the region is the text before the first one
  //                                           -> "Invalid user pool configuration"
  //   3. domain parses as a URL with scheme https, no user name or password, path "/", no query,
  //      no fragment (host and port are not examined)
  //                                           -> "Invalid OAuth domain"
  // Every "{region}" in `issuer_host_pattern` is replaced by the region; a pattern without one
  // (a fixed test host) is used as it is.
  [[nodiscard]] static platform::Result<AuthConfig> from_constants(std::string_view client_id,
                                                                   std::string_view user_pool_id,
                                                                   std::string_view domain,
                                                                   std::string_view issuer_host_pattern);

  // from_constants over the constants built into the program.
  [[nodiscard]] static platform::Result<AuthConfig> load();

  // Plain concatenations: a domain written with a trailing "/" would give "//oauth2".
  [[nodiscard]] std::string authorize_endpoint() const { return domain + "/oauth2/authorize"; }
  [[nodiscard]] std::string token_endpoint() const { return domain + "/oauth2/token"; }
  [[nodiscard]] std::string key_set_endpoint() const { return issuer + "/.well-known/jwks.json"; }

  bool operator==(const AuthConfig&) const = default;
};

}  // namespace vemra::auth
