// ID tokens on arbitrary input, checked against a fixed key (the one the seed tokens are signed
// with) at a fixed time. A token accepted carries an RS256 signature that verify_rs256 accepts for
// its signing input and claims that meet every rule; no token passes under a key generated for
// this run; the compact split, the header reader and the key-id reader agree with each other.
#include <openssl/core_names.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth/validate.hpp"
#include "auth_fuzz.hpp"
#include "auth_fuzz_key.hpp"
#include "id_tokens.hpp"
#include "platform/base64.hpp"
#include "platform/clock.hpp"

namespace {

using vemra::auth::RsaPublicKey;
using vemra::fuzz::require;

// The fixed time that every validation runs at, in seconds on the clock's scale; an accepted
// token's exp must be at least this.
constexpr std::uint64_t kNow = 1'700'000'000;
// Issuer, audience and nonce given to validate_id; an accepted token's claims must equal them
// exactly.
constexpr std::string_view kIssuer = "https://127.0.0.3:47443/eu-north-1_Vq4Lm8Tz2";
constexpr std::string_view kAudience = "7f3k9q2m5v8x1b4n6c0d2h5j8l";
constexpr std::string_view kNonce = "n0nce-value_from-the-pending-login-record12";

// Builds the public key from the modulus and exponent of an OpenSSL key pair. Throwing on refusal
// stops the fixture from being built, so no input runs against a missing key.
RsaPublicKey public_half(EVP_PKEY* key) {
  auto made = RsaPublicKey::from_components(vemra::testing::rsa_param(key, OSSL_PKEY_PARAM_RSA_N),
                                            vemra::testing::rsa_param(key, OSSL_PKEY_PARAM_RSA_E));
  if (!made) throw std::runtime_error("test key refused");
  return std::move(*made);
}

// Built once per process through fixture(). `key` checks every token, `other` is used only for the
// forgery check, and the manual clocks stay at kNow, so expiry never depends on when the fuzzer
// runs.
struct Fixture {
  RsaPublicKey key = public_half(vemra::fuzz::fixed_rsa_key().get());
  RsaPublicKey other = public_half(vemra::testing::generate_rsa().get());  // new in every run
  platform::ManualClocks clocks{std::chrono::system_clock::time_point{std::chrono::seconds(kNow)}};
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Checks the signature alone, apart from any claim: split the token, base64url-decode the last
// part, then verify RS256 over header.payload under the fixed key. Any failing step gives false.
bool signature_verifies(std::string_view token) {
  const auto parts = vemra::auth::split_compact(token);
  if (!parts) return false;
  const auto signature = platform::base64::decode_url(parts->signature);
  return signature && vemra::auth::verify_rs256(fixture().key, parts->signing_input, *signature);
}

void check_validate(std::string_view token) {
  const auto& f = fixture();
  const auto claims = vemra::auth::validate_id(token, f.key, kIssuer, kAudience, kNonce, f.clocks);
  // A refusal may carry only one of two fixed texts. "Not for this login" is allowed only after
  // the signature holds, so the claims of an unsigned token are never judged.
  if (!claims) {
    const auto& text = claims.message();
    require(text == vemra::auth::kTokenNotVerified || text == vemra::auth::kTokenNotForThisLogin,
            "an ID-token error is one of the fixed texts");
    if (text == vemra::auth::kTokenNotForThisLogin) {
      require(signature_verifies(token), "only a verified token is judged on its own claims");
    }
  } else {
    require(signature_verifies(token), "an accepted token has a signature that verifies");
    const auto header = vemra::auth::decode_header(token);
    require(header && header->alg == "RS256", "an accepted token asks for RS256");
    require(claims->exp >= kNow, "an accepted token has not expired");
    require(claims->iss == kIssuer && claims->aud == kAudience, "an accepted token is ours");
    require(claims->token_use == "id" && !claims->sub.empty(), "an accepted token is an ID token for someone");
    require(claims->nonce == kNonce, "an accepted token carries this sign-in's nonce");
    // With no nonce passed, the same token must still pass and give equal claims.
    const auto without_nonce = vemra::auth::validate_id(token, f.key, kIssuer, kAudience, std::nullopt, f.clocks);
    require(without_nonce && *without_nonce == *claims, "dropping the nonce check accepts no less");
  }
  // Every input must be refused under the per-run key, with the unverified text, even with the
  // nonce check off.
  const auto forged = vemra::auth::validate_id(token, f.other, kIssuer, kAudience, std::nullopt, f.clocks);
  require(!forged && forged.message() == vemra::auth::kTokenNotVerified, "no token passes under another key");
}

// Cross-checks the compact split, the header reader and the key-id reader on the same input. For
// example, "a.b.c" splits into header "a", payload "b", signature "c" and signing input "a.b".
void check_parts(std::string_view token) {
  const auto parts = vemra::auth::split_compact(token);
  if (parts) {
    require(std::string(parts->header) + "." + std::string(parts->payload) == parts->signing_input,
            "the signing input is header.payload");
    require(std::string(parts->signing_input) + "." + std::string(parts->signature) == token,
            "the parts make up the token");
    // With no dot in the payload or the signature, "a.b.c.d" must give header "a.b".
    require(parts->payload.find('.') == std::string_view::npos &&
                parts->signature.find('.') == std::string_view::npos,
            "the split is at the last two dots");
  } else {
    require(std::count(token.begin(), token.end(), '.') < 2, "a token with two dots splits");
  }

  const auto header = vemra::auth::decode_header(token);
  // A header reads only when the split succeeded and the token fits within kMaxTokenBytes.
  if (header) {
    require(parts && token.size() <= vemra::auth::kMaxTokenBytes, "a header reads only from a compact token");
  } else {
    require(header.message() == "Invalid sign-in token", "a header error is the fixed text");
  }
  const auto kid = vemra::auth::signing_key_id(token);
  if (kid) {
    require(header && header->alg == "RS256" && header->kid == *kid, "the key id is the RS256 header's kid");
  } else {
    const auto& text = kid.message();
    require(text == "Invalid sign-in token" || text == "Invalid sign-in token algorithm" ||
                text == "Sign-in token key is missing",
            "a key-id error is one of the fixed texts");
    // The generic text from signing_key_id comes exactly when decode_header fails, so the other
    // two texts only follow a header that read.
    require((text == "Invalid sign-in token") == !header, "a key-id error names the header's fault");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto token = vemra::fuzz::text_of(data, size);
  check_parts(token);
  check_validate(token);
  return 0;
}
