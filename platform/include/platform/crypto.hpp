#pragma once
// Hashing and randomness, backed by OpenSSL 3.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of `data`.
[[nodiscard]] Sha256Digest sha256(std::string_view data);

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills `out` from the OpenSSL CSPRNG. If it cannot deliver, the process prints one line to stderr
// and aborts: there is no weaker fallback, and callers never see bytes that are not random.
void random_bytes(std::span<std::uint8_t> out);
[[nodiscard]] std::string random_bytes(std::size_t n);

}  // namespace platform::crypto
