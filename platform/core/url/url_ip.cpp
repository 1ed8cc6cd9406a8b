// IPv4 and IPv6 address parsing, and the ends-in-a-number checker that picks IPv4.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "url_internal.hpp"

namespace platform::url {
namespace {

using detail::hex_value;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// Anything above this is out of range for every IPv4 part; parts saturate here so that a long
// run of digits cannot overflow.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

struct Ipv4Number {
  std::uint64_t value = 0;
  bool validation_error = false;
};

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2. Let validationError be false.
  bool validation_error = false;
  // 3. Let R be 10.
  int radix = 10;
  // 4. If input contains at least two code points and the first two code points are either "0X"
  //    or "0x", then set validationError to true, remove the first two code points from input,
  //    and set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  }
  // 5. Otherwise, if input contains at least two code points and the first code point is U+0030
  //    (0), then set validationError to true, remove the first code point from input, and set R
  //    to 8.
  else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7. If input contains a code point that is not a radix-R digit, then return failure.
  // 8. Let output be the mathematical integer value that is represented by input in radix-R
  //    notation, using ASCII hex digits for digits with values 0 through 15.
  std::uint64_t output = 0;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    bool ok = radix == 16 ? is_ascii_hex_digit(byte)
                          : (is_ascii_digit(byte) && byte - '0' < radix);
    if (!ok) return std::nullopt;
    output = output * radix + hex_value(byte);
    if (output > kIpv4Saturated) output = kIpv4Saturated;
  }
  // 9. Return (output, validationError).
  return Ipv4Number{output, validation_error};
}

}  // namespace

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  // 2. If the last item in parts is the empty string, then:
  //    1. If parts's size is 1, then return false.
  //    2. Remove the last item from parts.
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  // 3. Let last be the last item in parts.
  auto dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  //    NOTE: only "0x"/"0X" forms can still get here, which is what the standard intends.
  if (parse_ipv4_number(last)) return true;
  // 6. Return false.
  return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<IPv4Address> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  // 2. If the last item in parts is the empty string, then: (validation error) if parts's size
  //    is greater than 1, then remove the last item from parts.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
  // 4. Let numbers be an empty list.
  std::uint64_t numbers[4];
  std::size_t count = 0;
  // 5. For each part of parts:
  for (std::size_t start = 0;;) {
    auto dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return std::nullopt;
    // 1. Let result be the result of parsing part.
    // 2. If result is failure, IPv4-non-numeric-part validation error, return failure.
    auto result = parse_ipv4_number(part);
    if (!result) return std::nullopt;
    // 3. If result[1] is true, IPv4-non-decimal-part validation error.
    // 4. Append result[0] to numbers.
    numbers[count++] = result->value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then
  //    return failure.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  // 9. Let ipv4 be the last item in numbers.
  std::uint64_t ipv4 = numbers[count - 1];
  // 10. Remove the last item from numbers.
  // 11. Let counter be 0.
  // 12. For each n of numbers: increment ipv4 by n × 256^(3 − counter); increment counter by 1.
  for (std::size_t counter = 0; counter + 1 < count; ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  // 13. Return ipv4.
  return IPv4Address{static_cast<std::uint32_t>(ipv4)};
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<IPv6Address> parse_ipv6(std::string_view input) {
  // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
  IPv6Address result;
  auto& address = result.pieces;
  // 2. Let pieceIndex be 0.
  std::size_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<std::size_t> compress;
  // 4. Let pointer be a pointer for input.
  std::size_t pointer = 0;
  auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1;
  };
  constexpr int kEof = -1;
  // 5. If c is U+003A (:), then:
  if (c() == ':') {
    // 1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation
    //    error, return failure.
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    // 2. Increase pointer by 2.
    pointer += 2;
    // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
    compress = ++piece_index;
  }
  // 6. While c is not the EOF code point:
  while (c() != kEof) {
    // 1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
    if (piece_index == 8) return std::nullopt;
    // 2. If c is U+003A (:), then:
    if (c() == ':') {
      // 1. If compress is non-null, IPv6-multiple-compression validation error, return failure.
      if (compress) return std::nullopt;
      // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then continue.
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // 3. Let value and length be 0.
    std::uint32_t value = 0;
    std::size_t length = 0;
    // 4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c
    //    interpreted as hexadecimal number, and increase pointer and length by 1.
    while (length < 4 && c() != kEof && is_ascii_hex_digit(c())) {
      value = value * 0x10 + hex_value(c());
      ++pointer;
      ++length;
    }
    // 5. If c is U+002E (.), then:
    if (c() == '.') {
      // 1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
      if (length == 0) return std::nullopt;
      // 2. Decrease pointer by length.
      pointer -= length;
      // 3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
      //    return failure.
      if (piece_index > 6) return std::nullopt;
      // 4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 5. While c is not the EOF code point:
      while (c() != kEof) {
        // 1. Let ipv4Piece be null.
        std::optional<std::uint32_t> ipv4_piece;
        // 2. If numbersSeen is greater than 0, then: if c is a U+002E (.) and numbersSeen is
        //    less than 4, then increase pointer by 1; otherwise, validation error, return failure.
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // 3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error,
        //    return failure.
        if (c() == kEof || !is_ascii_digit(c())) return std::nullopt;
        // 4. While c is an ASCII digit:
        while (c() != kEof && is_ascii_digit(c())) {
          // 1. Let number be c interpreted as decimal number.
          std::uint32_t number = c() - '0';
          // 2. If ipv4Piece is null, then set ipv4Piece to number. Otherwise, if ipv4Piece is 0,
          //    validation error, return failure. Otherwise, set ipv4Piece to ipv4Piece × 10 +
          //    number.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // 3. If ipv4Piece is greater than 255, validation error, return failure.
          if (*ipv4_piece > 255) return std::nullopt;
          // 4. Increase pointer by 1.
          ++pointer;
        }
        // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        // 6. Increase numbersSeen by 1.
        ++numbers_seen;
        // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return failure.
      if (numbers_seen != 4) return std::nullopt;
      // 7. Break.
      break;
    }
    // 6. Otherwise, if c is U+003A (:): increase pointer by 1; if c is the EOF code point,
    //    IPv6-invalid-code-point validation error, return failure.
    if (c() == ':') {
      ++pointer;
      if (c() == kEof) return std::nullopt;
    }
    // 7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error,
    //    return failure.
    else if (c() != kEof) {
      return std::nullopt;
    }
    // 8. Set address[pieceIndex] to value.
    address[piece_index] = static_cast<std::uint16_t>(value);
    // 9. Increase pieceIndex by 1.
    ++piece_index;
  }
  // 7. If compress is non-null, then:
  if (compress) {
    // 1. Let swaps be pieceIndex − compress.
    std::size_t swaps = piece_index - *compress;
    // 2. Set pieceIndex to 7.
    piece_index = 7;
    // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
    //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  }
  // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
  //    error, return failure.
  else if (piece_index != 8) {
    return std::nullopt;
  }
  // 9. Return address.
  return result;
}

}  // namespace platform::url
