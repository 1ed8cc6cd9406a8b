/*
 * Lets a test stand in for a token issuer: generate_rsa makes a key, jwk and key_set turn its
 * public numbers into published key-set JSON, and rs256_token or hs256_token join the base64url
 * header and payload and sign that text. Each OpenSSL object is held by a unique_ptr whose deleter
 * frees it, and every OpenSSL failure becomes std::runtime_error.
 */
#pragma once
// The signing side of ID tokens for tests: RSA keys made by OpenSSL, their JSON Web Keys, and
// compact tokens signed with RS256 (or HS256, which the program must refuse).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base64.hpp"
#include "platform/json.hpp"

namespace vemra::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey generate_rsa(unsigned bits = 2048) {
  // Null library context and properties take OpenSSL's defaults; a null result throws rather than
  // returning an empty key.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) throw std::runtime_error("RSA key generation failed");
  return key;
}

inline std::string b64url(std::string_view bytes) { return platform::base64::encode_url(bytes); }

// Returns the parameter as big-endian bytes without leading zero bytes, the form a JWK's n and e
// take; BN_num_bytes sizes the string exactly, so BN_bn2bin fills all of it.
inline std::string rsa_param(EVP_PKEY* key, const char* name) {
  struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
  };
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("no RSA parameter");
  // Owns the BIGNUM that EVP_PKEY_get_bn_param allocated, so it is freed on every path.
  const std::unique_ptr<BIGNUM, BnFree> bn(raw);
  std::string out(static_cast<size_t>(BN_num_bytes(bn.get())), '\0');
  BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The public half as a JSON Web Key (RFC 7517), as a user pool publishes it.
inline platform::json::Json jwk(EVP_PKEY* key, std::string_view kid) {
  platform::json::Json j;
  j["alg"] = "RS256";
  j["e"] = b64url(rsa_param(key, OSSL_PKEY_PARAM_RSA_E));
  j["kid"] = kid;
  j["kty"] = "RSA";
  j["n"] = b64url(rsa_param(key, OSSL_PKEY_PARAM_RSA_N));
  j["use"] = "sig";
  return j;
}

// Keys stay in the order given; an empty list gives an empty keys array.
inline std::string key_set(std::initializer_list<platform::json::Json> keys) {
  platform::json::Json set;
  set["keys"] = platform::json::Json::array();
  for (const auto& k : keys) set["keys"].push_back(k);
  return set.dump();
}

inline std::string sign_rs256(EVP_PKEY* key, std::string_view data) {
  struct CtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  };
  const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The first EVP_DigestSign, with a null output buffer, only reports the largest signature
  // length.
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) {
    throw std::runtime_error("RS256 signing failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, data.size()) != 1) {
    throw std::runtime_error("RS256 signing failed");
  }
  // The second call writes the actual length, which may be shorter, so the string is trimmed to
  // it.
  signature.resize(length);
  return signature;
}

inline std::string hmac_sha256(std::string_view secret, std::string_view data) {
  // 32 bytes is the SHA-256 output size, so the HMAC always fits.
  unsigned char out[32];
  size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &length)) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

// header.payload.signature, signed with RS256 under `key`.
inline std::string rs256_token(const platform::json::Json& header, const platform::json::Json& payload, EVP_PKEY* key) {
  // The signing input is the two base64url parts joined by a dot; the signature becomes a third
  // part.
  const std::string input = b64url(header.dump()) + "." + b64url(payload.dump());
  return input + "." + b64url(sign_rs256(key, input));
}

// header.payload.signature, signed with HMAC-SHA256 under `secret`.
inline std::string hs256_token(const platform::json::Json& header, const platform::json::Json& payload,
                               std::string_view secret) {
  const std::string input = b64url(header.dump()) + "." + b64url(payload.dump());
  return input + "." + b64url(hmac_sha256(secret, input));
}

}  // namespace vemra::testing
