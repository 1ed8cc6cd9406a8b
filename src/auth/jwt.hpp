#pragma once
// A small JSON Web Token layer over OpenSSL 3, just what the sign-in needs: compact JWS parts
// (RFC 7515 §7.1), the protected header, RS256 (RFC 7518 §3.3) and RSA keys from a JSON Web Key
// Set (RFC 7517). Claims are checked in validate.hpp.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace vemra::auth {

// The text of a key set that cannot be read.
inline constexpr std::string_view kInvalidKeySet = "Invalid sign-in verification keys";

// Tokens larger than this are refused before anything is decoded. Real ID tokens are a few KiB.
inline constexpr std::size_t kMaxTokenBytes = 64 * 1024;
// Key sets larger than this are refused before they are parsed.
inline constexpr std::size_t kMaxKeySetBytes = 1024 * 1024;

// The three parts of a compact JWS, still encoded. The split is at the last two dots, so a header
// part with a dot in it fails to decode later.
struct JwsParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;  // header "." payload: what the signature covers
};
[[nodiscard]] std::optional<JwsParts> split_compact(std::string_view token);

// The protected header fields we use. "alg" is required; "kid" null counts as absent; a header
// with "crit" is refused (we implement no extensions, RFC 7515 §4.1.11).
struct JwsHeader {
  std::string alg;
  std::optional<std::string> kid;
};
// Error "Invalid sign-in token": not compact, oversized, or a header that does not decode.
[[nodiscard]] platform::Result<JwsHeader> decode_header(std::string_view token);

// The key id a token asks for, checked before any key is fetched. Errors, in this order:
// "Invalid sign-in token", "Invalid sign-in token algorithm" (alg other than RS256),
// "Sign-in token key is missing".
[[nodiscard]] platform::Result<std::string> signing_key_id(std::string_view token);

// An RSA public key usable for RS256: modulus 2048 to 8192 bits, odd exponent above 1.
class RsaPublicKey {
 public:
  // From the big-endian unsigned bytes of the modulus and the exponent.
  [[nodiscard]] static platform::Result<RsaPublicKey> from_components(std::string_view n,
                                                                      std::string_view e);

  [[nodiscard]] int bits() const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  explicit RsaPublicKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, Free> key_;

  friend bool verify_rs256(const RsaPublicKey&, std::string_view, std::string_view);
};

// RSASSA-PKCS1-v1_5 with SHA-256 over `signing_input`; `signature` holds the raw bytes (already
// base64url-decoded) and must be exactly as long as the modulus.
[[nodiscard]] bool verify_rs256(const RsaPublicKey& key, std::string_view signing_input,
                                std::string_view signature);

// One entry of a key set: its "kid" (when a string) and all its members.
struct JsonWebKey {
  std::optional<std::string> kid;
  platform::json::Json members;
};
using KeySet = std::vector<JsonWebKey>;

// {"keys":[{...}, ...]}: every entry an object with a string "kty" and, when present, a string
// or null "kid". Error "Invalid sign-in verification keys".
[[nodiscard]] platform::Result<KeySet> parse_key_set(std::string_view json);

// An RSA key from a JWK: "kty" "RSA", "n" and "e" in base64url (RFC 7518 §6.3.1).
// Error "Invalid sign-in verification key".
[[nodiscard]] platform::Result<RsaPublicKey> rsa_key_from_jwk(const JsonWebKey& jwk);

// The key of the first entry whose "kid" equals `kid`. Errors "Sign-in verification key not
// found", or those of rsa_key_from_jwk.
[[nodiscard]] platform::Result<RsaPublicKey> verification_key(const KeySet& keys,
                                                              std::string_view kid);

}  // namespace vemra::auth
