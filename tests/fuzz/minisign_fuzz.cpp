// minisign keys, signatures and their check on arbitrary input, cut at its first two NUL bytes into
// key text, signature text and data. A key or signature that parses writes back (its one canonical
// base64) to text that parses the same; a check succeeds only for the fixed key, data and
// signatures the seeds were made with (made by the minisign tool; key ids, which nothing signs,
// aside), never for other data and never under a key generated for this run.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "auth_fuzz.hpp"
#include "platform/base64.hpp"
#include "internal/minisign.hpp"

namespace {

namespace minisign = platform::minisign;
using vemra::fuzz::require;

constexpr std::string_view kKeyText =
    "untrusted comment: minisign public key 3A79405BB7A70F21\n"
    "RWQhD6e3W0B5Oid+0pmi2R7cNRwdKWPgx5BA2MCyVKD1pq071rjviXbl\n";
constexpr std::string_view kData = "release archive bytes\n";
constexpr std::string_view kSignatureTexts[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUQhD6e3W0B5OqYAbrnW8U/5r8rYosphXH2IoUcLbtw3SXn+u2K8nhsxQS2amw+6W7HHIFGuOIEsv3axa657kExfGeK2MAQfwAM=\n"
    "trusted comment: fuzz seed\n"
    "Hr/5d0hV5d6a0Z8PEdVoS69dFSxK2sY96musDsUenAcAz213hnrwp2x4KI2AFF/1Giaz5mUylh3OnGHzK346Dg==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWQhD6e3W0B5Og39p4FzPhWNydI2S0QYJSfMMNwwk6BhYOryRkFkMfuLYjPmCkof90feiPJwEN7XvkHEiJOkP6+GVkwfK6E5zQg=\n"
    "trusted comment: legacy form\n"
    "e7pnn713ToCD/H2QRLvM6bdSSpIUppjnk/jN8ffTShVh/Z9EH4PJC77bICLJoOLfCiukmKoAAYURL2yfQG6qAA==\n",
};

template <std::size_t N>
std::string_view chars(const std::array<std::uint8_t, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

bool same(const minisign::PublicKey& a, const minisign::PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

std::string key_line(const minisign::PublicKey& key) {
  return platform::base64::encode("Ed" + std::string(chars(key.key_id)) + std::string(chars(key.key)));
}

std::string signature_line(const minisign::Signature& sig) {
  const char* tag = sig.algorithm == minisign::Algorithm::Prehashed ? "ED" : "Ed";
  return platform::base64::encode(tag + std::string(chars(sig.key_id)) + std::string(chars(sig.signature)));
}

std::string write_key(const minisign::PublicKey& key) {
  return "untrusted comment: written back\n" + key_line(key) + "\n";
}

std::string write_signature(const minisign::Signature& sig) {
  return "untrusted comment: written back\n" + signature_line(sig) + "\ntrusted comment: " + sig.trusted_comment +
         "\n" + platform::base64::encode(chars(sig.global_signature)) + "\n";
}

// Line `index` of a minisign text without its line end.
std::string_view line(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) text.remove_prefix(std::min(text.size(), text.find('\n') + 1));
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

struct Fixture {
  minisign::PublicKey key;
  std::vector<minisign::Signature> signatures;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> random_key{};  // new in every run

  Fixture() {
    if (sodium_init() < 0) std::abort();
    auto parsed = minisign::parse_public_key(kKeyText);
    if (!parsed) std::abort();
    key = *parsed;
    for (const auto text : kSignatureTexts) {
      auto sig = minisign::parse_signature(text);
      if (!sig || !minisign::verify(key, *sig, kData)) std::abort();
      signatures.push_back(*sig);
    }
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(random_key.data(), secret.data());
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void check_key(std::string_view text, const minisign::PublicKey& key) {
  if (text.starts_with("untrusted comment: ")) {
    require(line(text, 1) == key_line(key), "a key line is the one canonical base64 of the key");
  }
  const auto file = write_key(key);
  const auto again = minisign::parse_public_key(file);
  require(again && same(*again, key), "a key writes back to a file that reads the same");
  const auto encoded = minisign::parse_public_key(platform::base64::encode(file));
  require(encoded && same(*encoded, key), "a key file's base64 reads the same as the file");
}

void check_signature(std::string_view text, const minisign::Signature& sig) {
  require(line(text, 1) == signature_line(sig), "a signature line is the one canonical base64");
  require(line(text, 3) == platform::base64::encode(chars(sig.global_signature)),
          "a global signature line is the one canonical base64");
  const auto again = minisign::parse_signature(write_signature(sig));
  require(again && same(*again, sig), "a signature writes back to a file that reads the same");
}

// A check that passes must be one the fixed key really made, over the fixed data.
void check_verified(const minisign::PublicKey& key, const minisign::Signature& sig, std::string_view data) {
  const auto& f = fixture();
  require(key.key == f.key.key && data == kData, "only the fixed key's data verifies");
  require(sig.key_id == key.key_id, "a signature verifies only under the key id it names");
  // The key id is a label that no signature covers: a file with both ids edited alike still
  // verifies, as it does with the minisign tool. Everything else must be what the key signed.
  require(std::any_of(f.signatures.begin(), f.signatures.end(),
                      [&](const minisign::Signature& known) {
                        return known.algorithm == sig.algorithm && known.signature == sig.signature &&
                               known.trusted_comment == sig.trusted_comment &&
                               known.global_signature == sig.global_signature;
                      }),
          "only the fixed signatures verify");
  require(!minisign::verify(key, sig, std::string(data) + "x"), "a signature does not cover other data");
}

void check_verify(const minisign::PublicKey& key, const minisign::Signature& sig, std::string_view data) {
  const auto verified = minisign::verify(key, sig, data);
  if (verified) {
    check_verified(key, sig, data);
  } else {
    require(!verified.message().empty(), "a failed check has a text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& f = fixture();
  const auto [key_text, sig_text, signed_data] = vemra::fuzz::split_at_nul<3>(vemra::fuzz::text_of(data, size));

  const auto key = minisign::parse_public_key(key_text);
  if (key) {
    check_key(key_text, *key);
  } else {
    require(!key.message().empty(), "a key error has a text");
  }
  const auto sig = minisign::parse_signature(sig_text);
  if (!sig) {
    require(!sig.message().empty(), "a signature error has a text");
    return 0;
  }
  check_signature(sig_text, *sig);

  if (key) check_verify(*key, *sig, signed_data);
  check_verify(f.key, *sig, signed_data);
  minisign::PublicKey random{.key_id = sig->key_id, .key = f.random_key};
  require(!minisign::verify(random, *sig, signed_data), "nothing verifies under a key made for this run");
  return 0;
}
