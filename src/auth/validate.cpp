#include "auth/validate.hpp"

#include <chrono>

#include "platform/base64.hpp"
#include "platform/json.hpp"

namespace vemra::auth {
namespace {

platform::Error not_verified() { return platform::fail(std::string(kTokenNotVerified)); }

// Every key required, none repeated (parse_strict), exact JSON types.
std::optional<Claims> decode_claims(std::string_view payload_part) {
  const auto bytes = platform::base64::decode_url(payload_part);
  if (!bytes) return std::nullopt;
  const auto json = platform::json::parse_strict(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto sub = platform::json::get_string(*json, "sub");
  auto exp = platform::json::get_u64(*json, "exp");
  auto iss = platform::json::get_string(*json, "iss");
  auto aud = platform::json::get_string(*json, "aud");
  auto token_use = platform::json::get_string(*json, "token_use");
  auto nonce = platform::json::get_optional_string(*json, "nonce");
  if (!sub || !exp || !iss || !aud || !token_use || !nonce) return std::nullopt;
  return Claims{
      .sub = std::move(*sub),
      .exp = *exp,
      .iss = std::move(*iss),
      .aud = std::move(*aud),
      .token_use = std::move(*token_use),
      .nonce = std::move(*nonce),
  };
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

platform::Result<Claims> validate_id(std::string_view token, const RsaPublicKey& key,
                                     std::string_view issuer, std::string_view audience,
                                     std::optional<std::string_view> expected_nonce,
                                     const platform::Clocks& clocks) {
  // 1-2. Compact form and a header that asks for RS256, nothing else.
  const auto header = decode_header(token);
  if (!header || header->alg != "RS256") return not_verified();
  const auto parts = split_compact(token);
  if (!parts) return not_verified();

  // 3. Signature before anything in the payload is believed.
  const auto signature = platform::base64::decode_url(parts->signature);
  if (!signature || !verify_rs256(key, parts->signing_input, *signature)) return not_verified();

  // 4-5. Claims, expiry with no leeway (exp equal to the current second still passes), issuer
  //      and audience.
  auto claims = decode_claims(parts->payload);
  if (!claims) return not_verified();
  if (claims->exp < unix_seconds(clocks.wall())) return not_verified();
  if (claims->iss != issuer || claims->aud != audience) return not_verified();

  // 7. Our own checks: an ID token (not an access token) for a real subject, from this sign-in.
  if (claims->token_use != "id" || claims->sub.empty() ||
      (expected_nonce && claims->nonce != *expected_nonce)) {
    return platform::fail(std::string(kTokenNotForThisLogin));
  }
  return std::move(*claims);
}

}  // namespace vemra::auth
