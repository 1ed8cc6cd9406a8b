#include "auth/protocol.hpp"

#include <map>

#include "auth/config.hpp"
#include "platform/base64.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"

namespace vemra::auth {
namespace {

constexpr std::size_t kRandomBytes = 32;
// A stored pending sign-in is about 200 bytes; anything far larger is not ours.
constexpr std::size_t kMaxPendingLoginBytes = 64 * 1024;
constexpr std::uint64_t kCallbackLifetimeSeconds = 600;

constexpr std::string_view kCallbackScheme = "vemra-desktop";
constexpr std::string_view kCallbackHost = "auth";
constexpr std::string_view kCallbackPath = "/callback";

std::string_view as_chars(const platform::crypto::Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

bool has_callback_shape(const platform::url::Url& url) {
  return url.scheme == kCallbackScheme && url.host &&
         platform::url::serialize_host(*url.host) == kCallbackHost && !url.has_opaque_path() &&
         url.serialize_path() == kCallbackPath && url.username.empty() && url.password.empty() &&
         !url.port && !url.fragment;
}

}  // namespace

std::string random_value() {
  return platform::base64::encode_url(platform::crypto::random_bytes(kRandomBytes));
}

std::string pkce_challenge(std::string_view verifier) {
  return platform::base64::encode_url(as_chars(platform::crypto::sha256(verifier)));
}

std::string serialize_pending_login(const PendingLogin& login) {
  platform::json::Json j;
  j["state"] = login.state;
  j["nonce"] = login.nonce;
  j["verifier"] = login.verifier;
  j["created_at"] = login.created_at;
  return platform::json::dump_compact(j);
}

platform::Result<PendingLogin> parse_pending_login(std::string_view json) {
  auto parsed = platform::json::parse_strict(json, {.max_depth = 64, .max_bytes = kMaxPendingLoginBytes});
  if (!parsed) return parsed.error();
  const auto& obj = *parsed;
  auto state = platform::json::get_string(obj, "state");
  if (!state) return state.error();
  auto nonce = platform::json::get_string(obj, "nonce");
  if (!nonce) return nonce.error();
  auto verifier = platform::json::get_string(obj, "verifier");
  if (!verifier) return verifier.error();
  auto created_at = platform::json::get_u64(obj, "created_at");
  if (!created_at) return created_at.error();
  return PendingLogin{
      .state = std::move(*state),
      .nonce = std::move(*nonce),
      .verifier = std::move(*verifier),
      .created_at = *created_at,
  };
}

std::string_view identity_provider_name(IdentityProvider provider) {
  switch (provider) {
    case IdentityProvider::Google: return "Google";
    case IdentityProvider::Apple: return "SignInWithApple";
  }
  return "Google";
}

platform::Result<platform::url::Url> authorize_url(std::string_view domain,
                                                   std::string_view client_id,
                                                   std::string_view redirect_uri,
                                                   IdentityProvider provider,
                                                   const PendingLogin& login) {
  auto url = platform::url::parse(std::string(domain) + "/oauth2/authorize");
  if (!url) return platform::fail(std::string(kInvalidDomain));
  url->query = platform::url::form_serialize({
      {"client_id", std::string(client_id)},
      {"response_type", "code"},
      {"identity_provider", std::string(identity_provider_name(provider))},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", "openid email profile"},
      {"state", login.state},
      {"nonce", login.nonce},
      {"code_challenge_method", "S256"},
      {"code_challenge", pkce_challenge(login.verifier)},
  });
  return std::move(*url);
}

std::string CallbackError::to_string() const {
  switch (kind_) {
    case Kind::Expired: return "Sign-in expired. Please start again.";
    case Kind::Refused: return "Sign-in was cancelled or refused. Please try again.";
    case Kind::Rejected: break;
  }
  return message_;
}

CallbackResult parse_callback(std::string_view link, const PendingLogin& login, std::uint64_t now) {
  // 1. A URL at all.
  const auto url = platform::url::parse(link);
  if (!url) return CallbackError::from("Invalid sign-in callback");

  // 2. Our link and nothing else. The scheme is compared after parsing (lower-cased); the host of
  //    a non-special scheme is opaque and keeps its case, so "AUTH" is another host.
  if (!has_callback_shape(*url)) return CallbackError::from("Unexpected sign-in callback");

  // 3. Age before anything in the query, so a stale sign-in ends whatever the link carries.
  if (login.created_at > now || now - login.created_at >= kCallbackLifetimeSeconds) {
    return CallbackError::expired();
  }

  // 4. Names compare after decoding; any repeat is refused, so a second "state" or "code" can
  //    never be slipped in behind the one that is checked.
  std::map<std::string, std::string> params;
  for (auto& [name, value] : platform::url::form_parse(url->query.value_or(""))) {
    if (!params.emplace(std::move(name), std::move(value)).second) {
      return CallbackError::from("Duplicate sign-in callback parameter");
    }
  }

  // 5. The state proves the link answers our own request.
  const auto state = params.find("state");
  if (state == params.end() || state->second != login.state) {
    return CallbackError::from("Sign-in state did not match");
  }

  // 6. The provider's refusal, whatever its value or description.
  if (params.contains("error")) return CallbackError::refused();

  // 7. The code.
  const auto code = params.find("code");
  if (code == params.end() || code->second.empty()) {
    return CallbackError::from("Sign-in code was missing");
  }
  return std::move(code->second);
}

}  // namespace vemra::auth
