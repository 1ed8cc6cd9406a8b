// The sign-in key set on arbitrary input, and every RSA key in it. A set that reads writes back
// to one that reads the same; every key built is 2048 to 8192 bits, as long as its decoded
// modulus; looking a key up by id gives the first entry with that id; every error is a fixed text.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth_fuzz.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"

namespace {

using vemra::auth::JsonWebKey;
using vemra::auth::KeySet;
using vemra::fuzz::require;

// Bit length of a big-endian unsigned number, worked out without OpenSSL.
int bit_length(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] == '\0') ++i;
  if (i == bytes.size()) return 0;
  int top = 0;
  for (auto b = static_cast<unsigned char>(bytes[i]); b != 0; b >>= 1) ++top;
  return static_cast<int>((bytes.size() - i - 1) * 8) + top;
}

void check_entry(const JsonWebKey& entry) {
  require(entry.members.is_object(), "a key set entry is an object");
  const auto kty = platform::json::get_string(entry.members, "kty");
  require(kty.ok(), "a key set entry has a string kty");
  const auto kid = platform::json::get_optional_string(entry.members, "kid");
  require(kid && *kid == entry.kid, "an entry's kid is its kid member");

  const auto key = vemra::auth::rsa_key_from_jwk(entry);
  if (!key) {
    require(key.message() == "Invalid sign-in verification key", "a key error is the fixed text");
    return;
  }
  require(*kty == "RSA", "only RSA entries give keys");
  require(key->bits() >= 2048 && key->bits() <= 8192, "a key is 2048 to 8192 bits");
  const auto n = platform::base64::decode_url(platform::json::get_string(entry.members, "n").value());
  require(n && bit_length(*n) == key->bits(), "a key is as long as its modulus");
}

void check_lookup(const KeySet& keys) {
  std::set<std::string> seen;
  for (const auto& entry : keys) {
    if (!entry.kid || !seen.insert(*entry.kid).second) continue;
    const auto first = vemra::auth::rsa_key_from_jwk(entry);
    const auto found = vemra::auth::verification_key(keys, *entry.kid);
    require(found.ok() == first.ok(), "a lookup gives the first entry with that id");
    if (found) require(found->bits() == first->bits(), "a lookup gives the first entry with that id");
  }
  std::string absent = "absent";
  while (seen.contains(absent)) absent += '!';
  const auto missing = vemra::auth::verification_key(keys, absent);
  require(!missing && missing.message() == "Sign-in verification key not found", "an unknown id finds no key");
}

void check_write_back(const KeySet& keys) {
  platform::json::Json set;
  set["keys"] = platform::json::Json::array();
  for (const auto& entry : keys) set["keys"].push_back(entry.members);
  const auto again = vemra::auth::parse_key_set(platform::json::dump_compact(set));
  require(again && again->size() == keys.size(), "a key set writes back to one that reads");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    require((*again)[i].kid == keys[i].kid && (*again)[i].members == keys[i].members,
            "a key set writes back to the same entries");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto keys = vemra::auth::parse_key_set(vemra::fuzz::text_of(data, size));
  if (!keys) {
    require(keys.message() == "Invalid sign-in verification keys", "a key set error is the fixed text");
    return 0;
  }
  for (const auto& entry : *keys) check_entry(entry);
  check_lookup(*keys);
  check_write_back(*keys);
  return 0;
}
