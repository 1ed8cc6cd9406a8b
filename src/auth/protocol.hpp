#pragma once
// Pieces of the OAuth 2.0 authorization-code flow with PKCE (RFC 7636, S256) and an OpenID Connect
// nonce that need no network or storage: the random values, the pending-sign-in record and its
// stored JSON form, the authorize URL and the check of the callback link.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace vemra::auth {

// 32 bytes from the CSPRNG as unpadded base64url: always 43 characters of [A-Za-z0-9_-].
[[nodiscard]] std::string random_value();

// RFC 7636 §4.2 "S256": base64url (unpadded) of SHA-256 over the verifier's bytes; 43 characters.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// One sign-in in progress, from the moment the browser is opened until its callback is handled.
struct PendingLogin {
  std::string state;     // anti-forgery value, expected back unchanged in the callback
  std::string nonce;     // must come back in the ID token's "nonce" claim
  std::string verifier;  // PKCE code verifier; only its challenge leaves before the token request
  std::uint64_t created_at = 0;  // Unix seconds when the sign-in began

  bool operator==(const PendingLogin&) const = default;
};

// Compact JSON, keys in the order state, nonce, verifier, created_at.
[[nodiscard]] std::string serialize_pending_login(const PendingLogin& login);
// One JSON object holding all four keys (any order, other keys skipped, none repeated), strings and
// a non-negative integer, nothing but white space after it. The error text names no value; callers
// show their own text instead.
[[nodiscard]] platform::Result<PendingLogin> parse_pending_login(std::string_view json);

enum class IdentityProvider { Google, Apple };

// The provider's name in the authorize URL: "Google" or "SignInWithApple".
[[nodiscard]] std::string_view identity_provider_name(IdentityProvider provider);

// domain + "/oauth2/authorize" with the query client_id, response_type, identity_provider,
// redirect_uri, scope, state, nonce, code_challenge_method, code_challenge, in that order,
// form-urlencoded. Fails with "Invalid OAuth domain" when the joined text is not a URL.
[[nodiscard]] platform::Result<platform::url::Url> authorize_url(std::string_view domain,
                                                                 std::string_view client_id,
                                                                 std::string_view redirect_uri,
                                                                 IdentityProvider provider,
                                                                 const PendingLogin& login);

// Why a callback link does not give an authorization code.
class CallbackError {
 public:
  enum class Kind {
    Expired,   // the pending sign-in is 600 s old or older, or dated in the future
    Refused,   // the provider reported an error (the user cancelled or was refused)
    Rejected,  // the link does not belong to the pending sign-in; carries a message
  };

  [[nodiscard]] static CallbackError expired() { return CallbackError(Kind::Expired, {}); }
  [[nodiscard]] static CallbackError refused() { return CallbackError(Kind::Refused, {}); }
  [[nodiscard]] static CallbackError from(std::string_view message) {
    return CallbackError(Kind::Rejected, std::string(message));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "Sign-in expired. Please start again.", "Sign-in was cancelled or refused. Please try again."
  // or the message of a rejection.
  [[nodiscard]] std::string to_string() const;

  bool operator==(const CallbackError&) const = default;

 private:
  CallbackError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// The authorization code, or the reason there is none.
using CallbackResult = std::variant<std::string, CallbackError>;

// Checks `link` against `login` at Unix time `now`, in this order: it parses as a URL ("Invalid
// sign-in callback"); it is exactly vemra-desktop://auth/callback with no user name, password, port
// or fragment ("Unexpected sign-in callback"); the sign-in is 0 to 599 s old (Expired); no query
// name repeats after decoding ("Duplicate sign-in callback parameter"); "state" matches ("Sign-in
// state did not match"); there is no "error" (Refused); "code" is present and not empty ("Sign-in
// code was missing"). Texts never contain the link or any of its values.
[[nodiscard]] CallbackResult parse_callback(std::string_view link, const PendingLogin& login,
                                            std::uint64_t now);

}  // namespace vemra::auth
