#pragma once
// Whether an OpenID Connect ID token belongs to this application and to this sign-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace vemra::auth {

// The claims the program reads from an ID token's payload. Other keys are skipped.
struct Claims {
  std::string sub;
  std::uint64_t exp = 0;  // Unix seconds
  std::string iss;
  std::string aud;  // one string; an array of audiences does not decode
  std::string token_use;
  std::optional<std::string> nonce;  // absent or null: none

  bool operator==(const Claims&) const = default;
};

inline constexpr std::string_view kTokenNotVerified = "Sign-in token could not be verified";
inline constexpr std::string_view kTokenNotForThisLogin = "Sign-in token did not match this login";

// Checks, in order:
//   - compact form, header alg RS256, RS256 signature under `key`, payload decodes into Claims,
//     exp not before the wall clock's current second (no leeway), iss == issuer and
//     aud == audience byte for byte; nbf is not looked at     -> kTokenNotVerified
//   - token_use "id", sub not empty, and when `expected_nonce` is given a nonce equal to it
//                                                               -> kTokenNotForThisLogin
// The token's "kid" is not looked at: the caller chose `key` by it.
[[nodiscard]] platform::Result<Claims> validate_id(std::string_view token, const RsaPublicKey& key,
                                                   std::string_view issuer,
                                                   std::string_view audience,
                                                   std::optional<std::string_view> expected_nonce,
                                                   const platform::Clocks& clocks = platform::system_clocks());

}  // namespace vemra::auth
