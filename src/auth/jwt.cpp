/*
 * Reads compact RS256 tokens and the RSA keys that verify them, using OpenSSL 3. A token goes
 * through split_compact and decode_header to signing_key_id, which yields the key id.
 * parse_key_set turns a key-set document into entries. verification_key picks the first entry with
 * that id, and rsa_key_from_jwk and from_components build an EVP_PKEY after bounds checks.
 * verify_rs256 then checks the signature over the signing input, and every failure that went
 * through OpenSSL clears the thread's error queue before returning.
 */
#include "auth/jwt.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>

#include "platform/base64.hpp"
#include "platform/c_handle.hpp"

namespace vemra::auth {
namespace {

constexpr std::string_view kInvalidToken = "Invalid sign-in token";
constexpr std::string_view kInvalidAlgorithm = "Invalid sign-in token algorithm";
constexpr std::string_view kMissingKeyId = "Sign-in token key is missing";
constexpr std::string_view kKeyNotFound = "Sign-in verification key not found";
constexpr std::string_view kInvalidKey = "Invalid sign-in verification key";

// RFC 7518 §3.3 asks for 2048 bits at least; the ceiling keeps a hostile key from costing much.
constexpr int kMinModulusBits = 2048;
// With 8192, kMaxComponentBytes below is 2048 bytes, twice the 1024 bytes an 8192-bit modulus
// needs.
constexpr int kMaxModulusBits = 8192;
// OpenSSL refuses larger public exponents on large moduli; refuse them for every key alike.
constexpr int kMaxExponentBits = 64;
// Component sizes well above any key we accept (leading zero bytes allowed), refused before use.
constexpr std::size_t kMaxComponentBytes = 2 * kMaxModulusBits / 8;

using BigNum = platform::CHandle<BIGNUM, BN_free>;
using ParamBuilder = platform::CHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = platform::CHandle<OSSL_PARAM, OSSL_PARAM_free>;
using PkeyCtx = platform::CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = platform::CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

// Only reinterprets the view's bytes for OpenSSL, so the viewed string must outlive the call it is
// passed to.
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Failures leave entries on the thread's OpenSSL error queue; drop them so they cannot be taken
// for the cause of a later, unrelated failure (a TLS handshake on the same worker, say).
platform::Error openssl_failure(std::string_view text) {
  ERR_clear_error();
  return platform::fail(std::string(text));
}

// Bad base64url, bad JSON and a non-object such as an array all give nothing, so callers report
// one text for each.
std::optional<platform::json::Json> decode_json_part(std::string_view part) {
  const auto bytes = platform::base64::decode_url(part);
  if (!bytes) return std::nullopt;
  auto json = platform::json::parse_strict(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

}  // namespace

std::optional<JwsParts> split_compact(std::string_view token) {
  const auto last = token.rfind('.');
  // A dot at position 0 is refused here because last - 1 would otherwise wrap around and the
  // search below would find that same dot again.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  // For "h.p.s", last is 3 and middle is 1, giving header "h", payload "p", signature "s" and
  // signing input "h.p"; "h.p" has no second dot and gives nothing.
  return JwsParts{
      .header = token.substr(0, middle),
      .payload = token.substr(middle + 1, last - middle - 1),
      .signature = token.substr(last + 1),
      .signing_input = token.substr(0, last),
  };
}

platform::Result<JwsHeader> decode_header(std::string_view token) {
  // The size limit comes before any splitting or decoding, so an oversized token costs only this
  // comparison.
  if (token.size() > kMaxTokenBytes) return platform::fail(std::string(kInvalidToken));
  const auto parts = split_compact(token);
  if (!parts) return platform::fail(std::string(kInvalidToken));
  const auto header = decode_json_part(parts->header);
  // "crit" is refused whatever its value, even an empty array.
  if (!header || header->contains("crit")) return platform::fail(std::string(kInvalidToken));
  auto alg = platform::json::get_string(*header, "alg");
  auto kid = platform::json::get_optional_string(*header, "kid");
  // A "kid" that get_optional_string rejects spoils the whole header; an empty kid is left for
  // signing_key_id to report.
  if (!alg || !kid) return platform::fail(std::string(kInvalidToken));
  return JwsHeader{.alg = std::move(*alg), .kid = std::move(*kid)};
}

platform::Result<std::string> signing_key_id(std::string_view token) {
  auto header = decode_header(token);
  if (!header) return header.error();
  // The alg test comes before the kid test, which gives the documented error order; the comparison
  // is exact, so "rs256" or "none" fail.
  if (header->alg != "RS256") return platform::fail(std::string(kInvalidAlgorithm));
  if (!header->kid) return platform::fail(std::string(kMissingKeyId));
  return std::move(*header->kid);
}

void RsaPublicKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

int RsaPublicKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

platform::Result<RsaPublicKey> RsaPublicKey::from_components(std::string_view n, std::string_view e) {
  // The size check also keeps the int casts below from overflowing.
  if (n.size() > kMaxComponentBytes || e.size() > kMaxComponentBytes) {
    return platform::fail(std::string(kInvalidKey));
  }
  const BigNum modulus(BN_bin2bn(bytes_of(n), static_cast<int>(n.size()), nullptr));
  const BigNum exponent(BN_bin2bn(bytes_of(e), static_cast<int>(e.size()), nullptr));
  if (!modulus || !exponent) return openssl_failure(kInvalidKey);
  // Bits are counted after conversion, so leading zero bytes in n do not count towards the modulus
  // size.
  const int modulus_bits = BN_num_bits(modulus.get());
  // For example, e = 65537 (odd, 17 bits) passes, while e = 3 with a 1024-bit modulus fails on the
  // size check.
  if (modulus_bits < kMinModulusBits || modulus_bits > kMaxModulusBits ||
      !BN_is_odd(exponent.get()) || BN_is_one(exponent.get()) ||
      BN_num_bits(exponent.get()) > kMaxExponentBits) {
    return platform::fail(std::string(kInvalidKey));
  }

  const ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return openssl_failure(kInvalidKey);
  }
  const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !key) {
    EVP_PKEY_free(key);
    return openssl_failure(kInvalidKey);
  }
  // The new RsaPublicKey owns key from here on and frees it through Free.
  return RsaPublicKey(key);
}

// A 2048-bit key has EVP_PKEY_get_size 256, so a 255-byte signature is refused before any OpenSSL
// call.
bool verify_rs256(const RsaPublicKey& key, std::string_view signing_input,
                  std::string_view signature) {
  // RFC 8017 §8.2.2 step 1: the signature is exactly k octets long.
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.key_.get()))) return false;
  const MdCtx ctx(EVP_MD_CTX_new());
  // An RSA key's default padding for EVP_DigestVerify is PKCS #1 v1.5, as RS256 wants.
  const bool ok = ctx &&
                  EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr,
                                          key.key_.get(), nullptr) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(),
                                   bytes_of(signing_input), signing_input.size()) == 1;
  // The bool result does not separate a wrong signature from an internal failure; both clear the
  // queue.
  if (!ok) ERR_clear_error();
  return ok;
}

platform::Result<KeySet> parse_key_set(std::string_view json) {
  // Depth and size limits apply during parsing, so an oversized key set is refused without being
  // built.
  auto parsed = platform::json::parse_strict(json, {.max_depth = 64, .max_bytes = kMaxKeySetBytes});
  if (!parsed || !parsed->is_object()) return platform::fail(std::string(kInvalidKeySet));
  const auto keys = parsed->find("keys");
  if (keys == parsed->end() || !keys->is_array()) return platform::fail(std::string(kInvalidKeySet));

  KeySet out;
  out.reserve(keys->size());
  for (auto& entry : *keys) {
    // RFC 7517 §4.1: "kty" is the one member every JWK has. Entries of other key types stay in
    // the set; they fail only if a token names them.
    auto kid = platform::json::get_optional_string(entry, "kid");
    // One bad entry fails the whole set rather than being skipped.
    if (!platform::json::get_string(entry, "kty") || !kid) {
      return platform::fail(std::string(kInvalidKeySet));
    }
    // An entry with no kid is kept but can never match, because an empty optional never equals the
    // kid being searched for.
    out.push_back(JsonWebKey{.kid = std::move(*kid), .members = std::move(entry)});
  }
  return out;
}

platform::Result<RsaPublicKey> rsa_key_from_jwk(const JsonWebKey& jwk) {
  const auto kty = platform::json::get_string(jwk.members, "kty");
  const auto n = platform::json::get_string(jwk.members, "n");
  const auto e = platform::json::get_string(jwk.members, "e");
  // kty is checked again here because parse_key_set accepts every key type.
  if (!kty || *kty != "RSA" || !n || !e) return platform::fail(std::string(kInvalidKey));
  const auto n_bytes = platform::base64::decode_url(*n);
  const auto e_bytes = platform::base64::decode_url(*e);
  if (!n_bytes || !e_bytes) return platform::fail(std::string(kInvalidKey));
  return RsaPublicKey::from_components(*n_bytes, *e_bytes);
}

platform::Result<RsaPublicKey> verification_key(const KeySet& keys, std::string_view kid) {
  // The first match wins: with duplicate kids, a later valid RSA entry is never tried when an
  // earlier match fails.
  const auto found = std::find_if(keys.begin(), keys.end(),
                                  [&](const JsonWebKey& key) { return key.kid == kid; });
  if (found == keys.end()) return platform::fail(std::string(kKeyNotFound));
  return rsa_key_from_jwk(*found);
}

}  // namespace vemra::auth
