/*
 * Checks three parts of platform::crypto against fixed expectations: sha256 against published
 * digests, compared through to_hex; to_hex's formatting on its own; and random_bytes in both its
 * returning form and its form that fills caller storage.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace crypto = platform::crypto;

namespace {

TEST(Sha256, KnownVectors) {
  // FIPS 180-4 examples (via NIST's SHA-256 example values) and the empty input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& [input, hex] : cases) {
    // The trace names the input by its length, not its text, because the million-byte input would
    // flood the log and the single NUL byte would not print.
    SCOPED_TRACE(input.size());
    EXPECT_EQ(crypto::to_hex(crypto::sha256(input)), hex);
  }
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  const std::array<std::uint8_t, 5> bytes{0x00, 0x0F, 0xA0, 0x7E, 0xFF};
  EXPECT_EQ(crypto::to_hex(bytes), "000fa07eff");
  EXPECT_EQ(crypto::to_hex({}), "");
}

TEST(Random, DeliversTheRequestedLengthAndDrawsDiffer) {
  // Zero is among the lengths, so an empty draw must come back empty rather than fail.
  for (const std::size_t n : {0u, 1u, 16u, 32u, 1000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crypto::random_bytes(n).size(), n);
  }
  // 32 bytes colliding by chance has probability 2^-256.
  EXPECT_NE(crypto::random_bytes(32), crypto::random_bytes(32));

  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  // Both arrays start zeroed, so if the fills wrote nothing the two would stay equal and the check
  // would catch it.
  crypto::random_bytes(a);
  crypto::random_bytes(b);
  EXPECT_NE(a, b);
}

}  // namespace
