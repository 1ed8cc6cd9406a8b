#pragma once
// Helpers shared by the URL parser's files; not part of the public API.
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace platform::url::detail {

// https://infra.spec.whatwg.org/#code-points, restricted to the ASCII ranges the parser needs.
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(unsigned char c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Appends `byte` to `out`, as "%XX" when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
// Appends every byte of `input` as above. `input` must already be valid UTF-8.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

[[nodiscard]] bool is_ascii(std::string_view input);
[[nodiscard]] bool is_valid_utf8(std::string_view input);

}  // namespace platform::url::detail
