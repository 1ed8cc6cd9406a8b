// ID-token checks over our RS256 layer: the RFC 7515 example, header and key-id checks, key sets,
// and validate_id against tokens signed here with RSA keys made by OpenSSL.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/jwt.hpp"
#include "auth/validate.hpp"
#include "id_tokens.hpp"
#include "platform/base64.hpp"
#include "platform/clock.hpp"
#include "platform/json.hpp"

namespace {

using platform::json::Json;
using vemra::auth::RsaPublicKey;

// The signing side, which the program itself never needs, is shared with the service's tests.
using vemra::testing::generate_rsa;
using vemra::testing::hmac_sha256;
using vemra::testing::Pkey;
using vemra::testing::rsa_param;
using vemra::testing::sign_rs256;

// Base64url encoding of raw bytes; cases that need a padded part append '=' to its output
// themselves.
std::string b64(std::string_view bytes) { return platform::base64::encode_url(bytes); }

// A compact token from already encoded header and payload parts.
std::string signed_token(std::string_view header_part, std::string_view payload_part, EVP_PKEY* key) {
  // The signature covers exactly header, dot and payload as given, so altering either part after
  // signing must fail verification.
  const std::string input = std::string(header_part) + "." + std::string(payload_part);
  return input + "." + b64(sign_rs256(key, input));
}

// JSON text of the key's public half as a key-set entry under the given kid.
std::string jwk_json(EVP_PKEY* key, std::string_view kid) { return vemra::testing::jwk(key, kid).dump(); }

RsaPublicKey public_key_of(EVP_PKEY* key) {
  // Builds the verifier's key from the modulus and exponent OpenSSL reports for the generated key.
  auto made = RsaPublicKey::from_components(rsa_param(key, OSSL_PKEY_PARAM_RSA_N),
                                            rsa_param(key, OSSL_PKEY_PARAM_RSA_E));
  // Throws instead of returning, so a key that cannot be built fails the test at once.
  if (!made) throw std::runtime_error(made.message());
  return std::move(*made);
}

// Two signing keys for the whole file: generating RSA keys is the slow part.
class JwtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Two moduli of different lengths, made once per suite and shared by every test in it.
    key_a_ = generate_rsa(2048);
    key_b_ = generate_rsa(3072);
  }
  static void TearDownTestSuite() {
    // Released after the last test of the suite.
    key_a_.reset();
    key_b_.reset();
  }
  static EVP_PKEY* key_a() { return key_a_.get(); }
  static EVP_PKEY* key_b() { return key_b_.get(); }

 private:
  static inline Pkey key_a_;
  static inline Pkey key_b_;
};

// ---------------------------------------------------------------------------------------------
// RFC 7515 Appendix A.2: the RS256 example, checked with our own verifier.

constexpr const char* kRfcN =
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4Ql"
    "L-yRT-SFd2lZS-pCgNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUs"
    "LA9e-KXBdQOS-UTo7WTBEMa2R2CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoud"
    "F8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQ";
constexpr const char* kRfcToken =
    "eyJhbGciOiJSUzI1NiJ9"
    ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
    ".cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujG"
    "bds9uJdbF9CUAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0G"
    "arZRmB_eSN9383LcOLn6_dO--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6Lbg"
    "GY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe77Rw";

TEST(Rs256, Rfc7515ExampleVerifiesAndOneFlippedBitFails) {
  // A one-entry set holding the example key under the kid "rfc".
  const auto keys = vemra::auth::parse_key_set(
      std::string(R"({"keys":[{"kty":"RSA","kid":"rfc","n":")") + kRfcN + R"(","e":"AQAB"}]})");
  ASSERT_TRUE(keys.ok()) << keys.message();
  const auto key = vemra::auth::verification_key(*keys, "rfc");
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(key->bits(), 2048);

  const auto parts = vemra::auth::split_compact(kRfcToken);
  ASSERT_TRUE(parts.has_value());
  const auto signature = platform::base64::decode_url(parts->signature);
  ASSERT_TRUE(signature.has_value());
  // The example signature must verify over the signing input exactly as split.
  EXPECT_TRUE(vemra::auth::verify_rs256(*key, parts->signing_input, *signature));

  // Flipping the low bit of the first, middle or last byte of the signing input must break
  // verification.
  for (size_t at : {size_t{0}, parts->signing_input.size() / 2, parts->signing_input.size() - 1}) {
    SCOPED_TRACE(at);
    std::string input(parts->signing_input);
    input[at] ^= 0x01;
    EXPECT_FALSE(vemra::auth::verify_rs256(*key, input, *signature));
  }
  // The same three flips, applied to the signature bytes.
  for (size_t at : {size_t{0}, signature->size() / 2, signature->size() - 1}) {
    SCOPED_TRACE(at);
    std::string flipped = *signature;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(vemra::auth::verify_rs256(*key, parts->signing_input, flipped));
  }
  // A signature one byte short, or empty, is refused as well.
  EXPECT_FALSE(vemra::auth::verify_rs256(*key, parts->signing_input, signature->substr(1)));
  EXPECT_FALSE(vemra::auth::verify_rs256(*key, parts->signing_input, ""));

  // The example header names no key.
  const auto kid = vemra::auth::signing_key_id(kRfcToken);
  ASSERT_FALSE(kid.ok());
  EXPECT_EQ(kid.message(), "Sign-in token key is missing");
}

TEST(SplitCompact, SplitsAtTheLastTwoDots) {
  // The header keeps everything before the last two dots, so extra dots end up inside it rather
  // than causing a refusal.
  const auto parts = vemra::auth::split_compact("a.b.c.d");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->header, "a.b");
  EXPECT_EQ(parts->payload, "c");
  EXPECT_EQ(parts->signature, "d");
  EXPECT_EQ(parts->signing_input, "a.b.c");
  // Each of these holds fewer than two dots.
  for (const char* bad : {"", "abc", "a.b", ".", "a."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vemra::auth::split_compact(bad).has_value());
  }
  // Two dots alone still split, into empty parts; the split itself does not judge what the parts
  // contain.
  const auto empty = vemra::auth::split_compact("..");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->header, "");
  EXPECT_EQ(empty->signature, "");
}

// ---------------------------------------------------------------------------------------------
// The header checks made before any key set is fetched.

TEST(SigningKeyId, Table) {
  constexpr const char* kBadToken = "Invalid sign-in token";
  constexpr const char* kBadAlg = "Invalid sign-in token algorithm";
  constexpr const char* kNoKid = "Sign-in token key is missing";
  // A fixed tail after each header; signing_key_id returns a kid with it in place, so it reads
  // only the header and does not check the signature.
  const std::string rest = ".eyJzdWIiOiJ4In0.c2ln";
  struct Case {
    const char* name;
    std::string token;
    std::string expected;  // the kid, or the error text
    bool ok;
  };
  // alg must be exactly "RS256", else kBadAlg; an absent or null kid gives kNoKid while an empty
  // kid string passes; a missing or non-string alg, a non-string kid, a crit member, any repeated
  // member even when the last alg is RS256, a non-object or non-JSON header, padding, the standard
  // alphabet, a wrong part count, an empty token and a 70 KiB payload all give kBadToken, so the
  // size limit covers the whole token.
  const Case cases[] = {
      {"RS256 with kid", b64(R"({"alg":"RS256","kid":"key-a","typ":"JWT"})") + rest, "key-a", true},
      {"empty kid", b64(R"({"alg":"RS256","kid":""})") + rest, "", true},
      {"no kid", b64(R"({"alg":"RS256"})") + rest, kNoKid, false},
      {"null kid", b64(R"({"alg":"RS256","kid":null})") + rest, kNoKid, false},
      {"HS256", b64(R"({"alg":"HS256","kid":"key-a"})") + rest, kBadAlg, false},
      {"none", b64(R"({"alg":"none"})") + rest, kBadAlg, false},
      {"lower-case rs256", b64(R"({"alg":"rs256","kid":"key-a"})") + rest, kBadAlg, false},
      {"RS512", b64(R"({"alg":"RS512","kid":"key-a"})") + rest, kBadAlg, false},
      {"no alg", b64(R"({"kid":"key-a"})") + rest, kBadToken, false},
      {"alg not a string", b64(R"({"alg":["RS256"],"kid":"key-a"})") + rest, kBadToken, false},
      {"kid not a string", b64(R"({"alg":"RS256","kid":7})") + rest, kBadToken, false},
      {"critical extension", b64(R"({"alg":"RS256","kid":"k","crit":["b64"],"b64":false})") + rest, kBadToken, false},
      {"repeated alg", b64(R"({"alg":"none","alg":"RS256","kid":"k"})") + rest, kBadToken, false},
      {"header an array", b64(R"(["RS256"])") + rest, kBadToken, false},
      {"header not JSON", b64("alg=RS256") + rest, kBadToken, false},
      {"header padded", b64(R"({"alg":"RS256","kid":"k1"})") + "=" + rest, kBadToken, false},
      {"header in standard base64", "eyJhbGciOiJSUzI1NiIsImtpZCI6Ij8/In0+" + rest, kBadToken, false},
      {"two parts", b64(R"({"alg":"RS256","kid":"k"})") + ".eyJzdWIiOiJ4In0", kBadToken, false},
      {"four parts", b64(R"({"alg":"RS256","kid":"k"})") + ".x" + rest, kBadToken, false},
      {"empty", "", kBadToken, false},
      {"oversized", b64(R"({"alg":"RS256","kid":"k"})") + "." + std::string(70 * 1024, 'A') + ".c2ln",
       kBadToken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = vemra::auth::signing_key_id(c.token);
    // On a mismatch, prints the kid or the error so the failing case is plain.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.message());
    EXPECT_EQ(c.ok ? *got : got.message(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Key sets and the key a token names.

TEST_F(JwtTest, KeySetReader) {
  const std::string a = jwk_json(key_a(), "key-a");
  // An entry of another key type, which the reader must keep without refusing the set.
  const std::string ec = R"({"kty":"EC","kid":"ec","crv":"P-256","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"})";
  struct Case {
    const char* name;
    std::string json;
    size_t keys;  // entries read; 0 with ok == false means refused
    bool ok;
  };
  // parse_key_set checks only shape: keys must be an array of objects with a string kty and, if
  // present, a string kid; RSA fields are not checked here, other key types and extra top-level
  // members are kept, and repeated members, trailing text and a 1 MiB document are refused.
  const Case cases[] = {
      {"one key", R"({"keys":[)" + a + "]}", 1, true},
      {"empty set", R"({"keys":[]})", 0, true},
      {"other key types kept", R"({"keys":[)" + ec + "," + a + R"(],"extra":1})", 2, true},
      {"key without kid", R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB"}]})", 1, true},
      {"not JSON", "keys", 0, false},
      {"array", "[" + a + "]", 0, false},
      {"no keys", "{}", 0, false},
      {"keys an object", R"({"keys":{"a":)" + a + "}}", 0, false},
      {"entry not an object", R"({"keys":[1])", 0, false},
      {"entry without kty", R"({"keys":[{"kid":"k","n":"AQAB","e":"AQAB"}]})", 0, false},
      {"kty not a string", R"({"keys":[{"kty":1,"kid":"k"}]})", 0, false},
      {"kid not a string", R"({"keys":[{"kty":"RSA","kid":1}]})", 0, false},
      {"repeated key in an entry", R"({"keys":[{"kty":"RSA","kty":"RSA"}]})", 0, false},
      {"repeated keys member", R"({"keys":[],"keys":[]})", 0, false},
      {"trailing content", R"({"keys":[]} x)", 0, false},
      {"oversized", R"({"keys":[],"pad":")" + std::string(1024 * 1024, 'x') + "\"}", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = vemra::auth::parse_key_set(c.json);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->size(), c.keys);
    } else {
      // Every refusal shares one message.
      EXPECT_EQ(got.message(), "Invalid sign-in verification keys");
    }
  }
}

TEST_F(JwtTest, VerificationKeyIsTheFirstWithTheKid) {
  const std::string n_a = b64(rsa_param(key_a(), OSSL_PKEY_PARAM_RSA_N));
  // The first 128 bytes of key_a's modulus, a 1024-bit value.
  const std::string short_n = b64(rsa_param(key_a(), OSSL_PKEY_PARAM_RSA_N).substr(0, 128));
  // 1025 bytes of 0xff, an 8200-bit value.
  const std::string long_n = b64(std::string(1025, '\xff'));
  // Builds an RSA entry straight from text, so malformed n and e values reach the set unchanged.
  auto rsa = [](std::string_view kid, std::string_view n, std::string_view e) {
    Json jwk;
    jwk["kty"] = "RSA";
    jwk["kid"] = kid;
    jwk["n"] = n;
    jwk["e"] = e;
    return jwk.dump();
  };
  const std::string entries[] = {
      jwk_json(key_a(), "key-a"),
      jwk_json(key_b(), "key-b"),
      jwk_json(key_a(), "dup"),
      jwk_json(key_b(), "dup"),
      R"({"kty":"EC","kid":"ec","crv":"P-256","x":"AA","y":"AA"})",
      R"({"kty":"RSA","kid":"no-n","e":"AQAB"})",
      R"({"kty":"RSA","kid":"n-number","n":5,"e":"AQAB"})",
      rsa("n-padded", n_a + "=", "AQAB"),
      rsa("n-std-alphabet", "+/" + n_a.substr(2), "AQAB"),
      rsa("empty-n", "", "AQAB"),
      rsa("1024-bit", short_n, "AQAB"),
      rsa("8200-bit", long_n, "AQAB"),
      rsa("even-e", n_a, "AQAA"),
      rsa("e-one", n_a, "AQ"),
      rsa("e-huge", n_a, b64(std::string(9, '\x01'))),
      rsa("e-three", n_a, "Aw"),
  };
  std::string set = R"({"keys":[)";
  // Commas go between entries; only the first, found by comparing its address with the array's
  // start, gets none.
  for (const auto& entry : entries) set += (&entry == entries ? "" : ",") + entry;
  set += "]}";
  // The set parses despite its broken entries, because key material is only checked when
  // verification_key picks an entry.
  const auto keys = vemra::auth::parse_key_set(set);
  ASSERT_TRUE(keys.ok()) << keys.message();

  const std::string input = "header.payload";
  // One signature from each key over the same input, so every made key can be shown to accept one
  // and refuse the other.
  const std::string by_a = sign_rs256(key_a(), input);
  const std::string by_b = sign_rs256(key_b(), input);

  struct Case {
    const char* kid;
    const char* error;            // nullptr: a key is made
    const std::string* verifies;  // the signature that key must accept (and the other it must not)
    const std::string* refuses;
  };
  // "dup" resolves to its first entry, key_a, so by_a verifies; "e-three" shares key_a's modulus
  // with another exponent, so a key is made yet key_a's signature fails under it; lookup is exact,
  // so "KEY-A" is not found; each broken entry is refused when named, and 2048- and 3072-bit keys
  // pass while 1024- and 8200-bit ones do not.
  const Case cases[] = {
      {"key-a", nullptr, &by_a, &by_b},
      {"key-b", nullptr, &by_b, &by_a},
      {"dup", nullptr, &by_a, &by_b},
      {"e-three", nullptr, nullptr, &by_a},
      {"nope", "Sign-in verification key not found", nullptr, nullptr},
      {"KEY-A", "Sign-in verification key not found", nullptr, nullptr},
      {"ec", "Invalid sign-in verification key", nullptr, nullptr},
      {"no-n", "Invalid sign-in verification key", nullptr, nullptr},
      {"n-number", "Invalid sign-in verification key", nullptr, nullptr},
      {"n-padded", "Invalid sign-in verification key", nullptr, nullptr},
      {"n-std-alphabet", "Invalid sign-in verification key", nullptr, nullptr},
      {"empty-n", "Invalid sign-in verification key", nullptr, nullptr},
      {"1024-bit", "Invalid sign-in verification key", nullptr, nullptr},
      {"8200-bit", "Invalid sign-in verification key", nullptr, nullptr},
      {"even-e", "Invalid sign-in verification key", nullptr, nullptr},
      {"e-one", "Invalid sign-in verification key", nullptr, nullptr},
      {"e-huge", "Invalid sign-in verification key", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kid);
    const auto key = vemra::auth::verification_key(*keys, c.kid);
    if (c.error != nullptr) {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.message(), c.error);
      continue;
    }
    ASSERT_TRUE(key.ok()) << key.message();
    // A null pointer skips that check, as "e-three" has no signature of its own.
    if (c.verifies) {
      EXPECT_TRUE(vemra::auth::verify_rs256(*key, input, *c.verifies));
    }
    if (c.refuses) {
      EXPECT_FALSE(vemra::auth::verify_rs256(*key, input, *c.refuses));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// validate_id

constexpr std::uint64_t kNow = 1'700'000'000;
// The issuer and audience are compared byte for byte with the token's iss and aud, as the cases
// below show.
constexpr const char* kIssuer = "https://127.0.0.3:47443/eu-north-1_Vq4Lm8Tz2";
constexpr const char* kAudience = "7f3k9q2m5v8x1b4n6c0d2h5j8l";
// The nonce the default cases expect validate_id to find in the token.
constexpr const char* kNonce = "n0nce-value_from-the-pending-login-record12";
constexpr const char* kNotVerified = "Sign-in token could not be verified";
// Only an empty sub, a token_use other than exactly "id" and a nonce mismatch give kNotThisLogin;
// every other refusal in the table gives kNotVerified.
constexpr const char* kNotThisLogin = "Sign-in token did not match this login";

// Claims that pass every check: issued 5 seconds before kNow, expiring an hour after it, with the
// expected issuer, audience, nonce and token_use "id".
Json good_claims() {
  Json claims;
  claims["sub"] = "0b6e2a4c-1111-4222-8333-944455556666";
  claims["email"] = "someone@example.com";
  claims["iat"] = kNow - 5;
  claims["exp"] = kNow + 3600;
  claims["iss"] = kIssuer;
  claims["aud"] = kAudience;
  claims["token_use"] = "id";
  claims["nonce"] = kNonce;
  return claims;
}

const std::string kGoodHeader = R"({"alg":"RS256","kid":"key-a","typ":"JWT"})";

// One table row; with every default left, the row signs good_claims with key_a under kGoodHeader
// and expects acceptance.
struct ValidateCase {
  const char* name;
  std::function<void(Json&)> edit_claims = [](Json&) {};
  // The whole token, given the key that signs it and the edited claims; default: sign as is.
  std::function<std::string(EVP_PKEY*, const Json&)> make = nullptr;
  // std::nullopt means no nonce is expected, and then any nonce in the token is accepted as is.
  std::optional<std::string> expected_nonce = std::string(kNonce);
  const char* error = nullptr;  // nullptr: accepted
};

TEST_F(JwtTest, ValidateIdTable) {
  auto sign = [](EVP_PKEY* key, const Json& claims) {
    return signed_token(b64(kGoodHeader), b64(claims.dump()), key);
  };
  // Keeps the claims but swaps in another header before signing.
  auto with_header = [](std::string header) {
    return [header](EVP_PKEY* key, const Json& claims) {
      return signed_token(b64(header), b64(claims.dump()), key);
    };
  };
  // Signs raw payload text and ignores the claims, so repeated members and non-JSON payloads can
  // be sent.
  auto with_payload_text = [](std::string payload) {
    return [payload](EVP_PKEY* key, const Json&) { return signed_token(b64(kGoodHeader), b64(payload), key); };
  };
  // An alg "none" header over good claims, left without a signature part for the cases below to
  // finish.
  const std::string unsigned_input = b64(R"({"alg":"none"})") + "." + b64(good_claims().dump());
  // With the clock at kNow plus 999 ms, exp equal to kNow passes and kNow minus 1 fails, so exp is
  // compared in whole seconds. nbf is ignored, extra claims and a missing kid are accepted, aud
  // must be a string equal to ours, exp must be a non-negative integer rather than a float or
  // string, a non-string nonce fails verification while an absent or null one counts as a
  // mismatch, and a 64 KiB claim is refused even when correctly signed.
  const ValidateCase cases[] = {
      {.name = "good"},
      {.name = "exp is the current second", .edit_claims = [](Json& j) { j["exp"] = kNow; }},
      {.name = "exp one second ago", .edit_claims = [](Json& j) { j["exp"] = kNow - 1; },
       .error = kNotVerified},
      {.name = "exp zero", .edit_claims = [](Json& j) { j["exp"] = 0; }, .error = kNotVerified},
      {.name = "nbf in the future", .edit_claims = [](Json& j) { j["nbf"] = kNow + 86400; }},
      {.name = "extra claims", .edit_claims = [](Json& j) { j["cognito:groups"] = Json::array({"a"}); }},
      {.name = "no kid in the header", .make = with_header(R"({"alg":"RS256"})")},
      // Audience and issuer, byte for byte.
      {.name = "wrong aud", .edit_claims = [](Json& j) { j["aud"] = "someoneelse"; }, .error = kNotVerified},
      {.name = "aud in capitals", .edit_claims = [](Json& j) { j["aud"] = "7F3K9Q2M5V8X1B4N6C0D2H5J8L"; },
       .error = kNotVerified},
      {.name = "aud an array holding ours", .edit_claims = [](Json& j) { j["aud"] = Json::array({kAudience}); },
       .error = kNotVerified},
      {.name = "wrong iss", .edit_claims = [](Json& j) { j["iss"] = "https://127.0.0.3:47443/other_pool"; },
       .error = kNotVerified},
      {.name = "iss with trailing slash", .edit_claims = [](Json& j) { j["iss"] = std::string(kIssuer) + "/"; },
       .error = kNotVerified},
      // Required claims and their types.
      {.name = "no sub", .edit_claims = [](Json& j) { j.erase("sub"); }, .error = kNotVerified},
      {.name = "no exp", .edit_claims = [](Json& j) { j.erase("exp"); }, .error = kNotVerified},
      {.name = "no iss", .edit_claims = [](Json& j) { j.erase("iss"); }, .error = kNotVerified},
      {.name = "no aud", .edit_claims = [](Json& j) { j.erase("aud"); }, .error = kNotVerified},
      {.name = "no token_use", .edit_claims = [](Json& j) { j.erase("token_use"); }, .error = kNotVerified},
      {.name = "negative exp", .edit_claims = [](Json& j) { j["exp"] = -1; }, .error = kNotVerified},
      {.name = "fractional exp", .edit_claims = [](Json& j) { j["exp"] = kNow + 100.5; }, .error = kNotVerified},
      {.name = "float exp", .edit_claims = [](Json& j) { j["exp"] = double(kNow + 100); }, .error = kNotVerified},
      {.name = "string exp", .edit_claims = [](Json& j) { j["exp"] = std::to_string(kNow + 100); },
       .error = kNotVerified},
      {.name = "nonce not a string", .edit_claims = [](Json& j) { j["nonce"] = 1; }, .error = kNotVerified},
      {.name = "repeated sub",
       .make = with_payload_text(R"({"sub":"a","sub":"b","exp":1800000000,"iss":")" + std::string(kIssuer) +
                                 R"(","aud":")" + kAudience + R"(","token_use":"id","nonce":")" + kNonce + "\"}"),
       .error = kNotVerified},
      {.name = "payload an array", .make = with_payload_text("[]"), .error = kNotVerified},
      {.name = "payload not JSON", .make = with_payload_text("sub=x"), .error = kNotVerified},
      // Our own checks.
      {.name = "empty sub", .edit_claims = [](Json& j) { j["sub"] = ""; }, .error = kNotThisLogin},
      {.name = "access token", .edit_claims = [](Json& j) { j["token_use"] = "access"; }, .error = kNotThisLogin},
      {.name = "token_use in capitals", .edit_claims = [](Json& j) { j["token_use"] = "ID"; },
       .error = kNotThisLogin},
      {.name = "wrong nonce", .edit_claims = [](Json& j) { j["nonce"] = "another"; }, .error = kNotThisLogin},
      {.name = "no nonce", .edit_claims = [](Json& j) { j.erase("nonce"); }, .error = kNotThisLogin},
      {.name = "null nonce", .edit_claims = [](Json& j) { j["nonce"] = nullptr; }, .error = kNotThisLogin},
      {.name = "no nonce expected, none given", .edit_claims = [](Json& j) { j.erase("nonce"); },
       .expected_nonce = std::nullopt},
      {.name = "no nonce expected, another given", .edit_claims = [](Json& j) { j["nonce"] = "x"; },
       .expected_nonce = std::nullopt},
      // Algorithm and signature.
      {.name = "HS256",
       .make = [](EVP_PKEY*, const Json& claims) {
         // Signed with HMAC and a shared secret, so the token must be refused on its alg although
         // its signature is well formed.
         const std::string input = b64(R"({"alg":"HS256","kid":"key-a"})") + "." + b64(claims.dump());
         return input + "." + b64(hmac_sha256("shared-secret", input));
       },
       .error = kNotVerified},
      {.name = "alg none", .make = [=](EVP_PKEY*, const Json&) { return unsigned_input + "."; },
       .error = kNotVerified},
      {.name = "alg none with an RS256 signature",
       .make = [=](EVP_PKEY* key, const Json&) { return unsigned_input + "." + b64(sign_rs256(key, unsigned_input)); },
       .error = kNotVerified},
      {.name = "critical header", .make = with_header(R"({"alg":"RS256","kid":"key-a","crit":["x"],"x":1})"),
       .error = kNotVerified},
      {.name = "signed by another key", .make = [=](EVP_PKEY*, const Json& c) { return sign(key_b(), c); },
       .error = kNotVerified},
      {.name = "one bit of the signature flipped",
       .make = [=](EVP_PKEY* key, const Json& c) {
         const std::string token = sign(key, c);
         const auto dot = token.rfind('.');
         // The decoded signature gets one bit flipped in its middle byte and is re-encoded, so the
         // part stays valid base64url and only the signature check can catch it.
         std::string signature = *platform::base64::decode_url(token.substr(dot + 1));
         signature[signature.size() / 2] ^= 0x01;
         return token.substr(0, dot + 1) + b64(signature);
       },
       .error = kNotVerified},
      {.name = "payload swapped after signing",
       .make = [=](EVP_PKEY* key, const Json& c) {
         const std::string token = sign(key, c);
         Json other = c;
         other["sub"] = "attacker";
         const auto first = token.find('.');
         const auto last = token.rfind('.');
         // Keeps the header and the original signature but puts a changed payload between them,
         // slicing up to the first dot and from the last dot inclusive.
         return token.substr(0, first + 1) + b64(other.dump()) + token.substr(last);
       },
       .error = kNotVerified},
      {.name = "empty signature",
       .make = [=](EVP_PKEY* key, const Json& c) {
         const std::string token = sign(key, c);
         // Keeps the final dot, so the token still has three parts but an empty signature.
         return token.substr(0, token.rfind('.') + 1);
       },
       .error = kNotVerified},
      {.name = "signature padded",
       .make = [=](EVP_PKEY* key, const Json& c) { return sign(key, c) + "="; }, .error = kNotVerified},
      // A signature over a padded payload part is valid, but the part itself is not base64url.
      {.name = "payload padded",
       .make = [](EVP_PKEY* key, const Json& c) {
         std::string payload = b64(c.dump());
         while (payload.size() % 4 != 0) payload += '=';
         return signed_token(b64(kGoodHeader), payload, key);
       },
       .error = kNotVerified},
      {.name = "extra part", .make = [=](EVP_PKEY* key, const Json& c) { return b64("{}") + "." + sign(key, c); },
       .error = kNotVerified},
      {.name = "two parts",
       .make = [=](EVP_PKEY* key, const Json& c) {
         const std::string token = sign(key, c);
         // Drops the last dot and the signature, leaving two parts.
         return token.substr(0, token.rfind('.'));
       },
       .error = kNotVerified},
      {.name = "oversized but well signed",
       .edit_claims = [](Json& j) { j["padding"] = std::string(64 * 1024, 'x'); }, .error = kNotVerified},
  };

  // Every case is verified against key_a's public half, whatever key signed it.
  const RsaPublicKey key = public_key_of(key_a());
  // The clock stands at the last millisecond of second kNow, which is what lets the exp cases show
  // that fractions of a second are dropped.
  platform::ManualClocks clocks{std::chrono::system_clock::time_point{std::chrono::seconds(kNow)} +
                                std::chrono::milliseconds(999)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json claims = good_claims();
    c.edit_claims(claims);
    const std::string token = c.make ? c.make(key_a(), claims) : sign(key_a(), claims);
    std::optional<std::string_view> nonce;
    // The view points into the case's own string, which outlives the call.
    if (c.expected_nonce) nonce = *c.expected_nonce;
    // The clocks are passed in, so expiry is judged against kNow rather than the real time.
    const auto got = vemra::auth::validate_id(token, key, kIssuer, kAudience, nonce, clocks);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(got->sub, claims["sub"].get<std::string>());
      EXPECT_EQ(got->exp, claims["exp"].get<std::uint64_t>());
      EXPECT_EQ(got->iss, kIssuer);
      EXPECT_EQ(got->aud, kAudience);
      EXPECT_EQ(got->token_use, "id");
      // The nonce is returned whenever the token holds one, even when none was expected.
      EXPECT_EQ(got->nonce, claims.contains("nonce") ? std::optional(claims["nonce"].get<std::string>())
                                                     : std::nullopt);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.message(), c.error);
    }
  }
}

TEST_F(JwtTest, ValidateIdReadsTheClockForExpiry) {
  const RsaPublicKey key = public_key_of(key_a());
  Json claims = good_claims();
  claims["exp"] = kNow;
  const std::string token = signed_token(b64(kGoodHeader), b64(claims.dump()), key_a());
  // The clock starts exactly at the expiry second.
  platform::ManualClocks clocks{std::chrono::system_clock::time_point{std::chrono::seconds(kNow)}};
  EXPECT_TRUE(vemra::auth::validate_id(token, key, kIssuer, kAudience, kNonce, clocks).ok());
  // One second later the same token is expired, so validate_id reads the clocks on every call.
  clocks.advance(std::chrono::seconds(1));
  const auto later = vemra::auth::validate_id(token, key, kIssuer, kAudience, kNonce, clocks);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.message(), kNotVerified);
  // The real clock stands long after kNow.
  EXPECT_FALSE(vemra::auth::validate_id(token, key, kIssuer, kAudience, kNonce).ok());
}

}  // namespace
