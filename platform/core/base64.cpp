/*
 * Encodes and decodes base64 in two alphabets: the standard one with '=' padding, and the URL-safe
 * one without padding. Encoding turns each 3 bytes into 4 characters and then writes a short tail
 * group. The reverse lookup tables are built at compile time. decode checks the length and strips
 * the padding, then shares decode_unpadded with decode_url, which refuses foreign characters,
 * impossible lengths and non-zero leftover bits.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace platform::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A byte outside the alphabet maps to this value. It can never be a real index, because each
// alphabet has 64 characters, numbered 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;
using ReverseTable = std::array<std::uint8_t, 256>;

constexpr ReverseTable reverse(std::string_view alphabet) {
  ReverseTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr ReverseTable kStandardReverse = reverse(kStandard);
constexpr ReverseTable kUrlReverse = reverse(kUrl);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Reserves room for 4 characters per started group of 3 bytes; 4 input bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[group >> 18 & 0x3F];
    out += alphabet[group >> 12 & 0x3F];
    out += alphabet[group >> 6 & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The tail holds 1 or 2 bytes. One byte "M" becomes two characters plus "==" (two in all if
  // unpadded), and two bytes become three characters plus "=".
  const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[group >> 18 & 0x3F];
  out += alphabet[group >> 12 & 0x3F];
  if (rest == 2) out += alphabet[group >> 6 & 0x3F];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

// Decodes unpadded text whose length is not 4k+1, in the alphabet of `table`.
std::optional<std::string> decode_unpadded(std::string_view text, const ReverseTable& table) {
  // A length of 4k+1 leaves 6 bits after the last full byte, too few to form another byte, so it
  // is refused.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::uint8_t sextet = table[static_cast<std::uint8_t>(c)];
    if (sextet == kInvalid) return std::nullopt;
    buffer = (buffer << 6) | sextet;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The oldest 8 of the buffered bits form the next byte. Bits already emitted stay in the
      // buffer, but the mask drops them.
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  // RFC 4648 §3.5: the bits left over after the last byte must be zero, otherwise several texts
  // would decode to the same bytes.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }

std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Padding is one or two '=' closing the last group; any other '=' is refused by the alphabet.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    if (padding == 0) return std::nullopt;  // "xx=x"
    ++padding;
  }
  // With padding removed, the rest must be valid unpadded text. "QQ==" decodes "QQ" to one byte.
  return decode_unpadded(text.substr(0, text.size() - padding), kStandardReverse);
}

// No padding is accepted here. '=' is not in the URL-safe alphabet, so padded input is refused as
// a foreign character.
std::optional<std::string> decode_url(std::string_view text) { return decode_unpadded(text, kUrlReverse); }

}  // namespace platform::base64
