#pragma once
// minisign public keys and signatures (Ed25519), as the `minisign` tool writes them, and their
// verification with libsodium.
//
// Public key file: "untrusted comment: ..." line, then the base64 of 42 bytes: "Ed", the 8-byte
// key id and the 32-byte Ed25519 public key.
// Signature file: "untrusted comment: ..." line; the base64 of 74 bytes: "ED" (prehashed: the
// signature is over the BLAKE2b-512 of the data) or "Ed" (legacy: over the data itself), the key
// id and the 64-byte signature; "trusted comment: <text>"; the base64 of the 64-byte global
// signature over the signature bytes followed by <text>.
//
// Parsing is strict: lines end with "\n" (a "\r" before it is tolerated), base64 must be the one
// canonical encoding, and nothing may follow the last line. Error texts never echo the input.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
  Legacy,     // "Ed": Ed25519 over the data
  Prehashed,  // "ED": Ed25519 over BLAKE2b-512 of the data
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Takes the text of a public key file, or the standard base64 of that text (the form the
// application's settings hold).
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// Takes the text of a .minisig file.
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made over `data` by the key's owner: same key id, valid signature
// over the data (or its BLAKE2b-512), valid global signature over the trusted comment.
[[nodiscard]] Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace platform::minisign
