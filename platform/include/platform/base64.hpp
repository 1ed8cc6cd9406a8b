#pragma once
// Base64 (RFC 4648 §4) and base64url (RFC 4648 §5) with strict decoders: any text that is not the
// one canonical encoding of some bytes is refused, so two different texts never decode to the
// same bytes.
#include <optional>
#include <string>
#include <string_view>

namespace platform::base64 {

// Standard alphabet, padded with '=' to a multiple of four characters.
[[nodiscard]] std::string encode(std::string_view bytes);

// Refuses: a length that is not a multiple of four, missing or misplaced '=', any character
// outside the standard alphabet (whitespace included), non-zero bits after the last byte.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

// URL- and filename-safe alphabet ('-' and '_'), without padding.
[[nodiscard]] std::string encode_url(std::string_view bytes);

// Refuses: '=' anywhere, '+' or '/', whitespace or any other character outside the URL-safe
// alphabet, a length of 4k+1, non-zero bits after the last byte.
[[nodiscard]] std::optional<std::string> decode_url(std::string_view text);

}  // namespace platform::base64
