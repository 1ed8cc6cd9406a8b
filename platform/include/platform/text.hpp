#pragma once
// UTF-8 helpers: validation, decoding, cutting by Unicode scalar values, repair and trimming.
//
// Lengths here are counted in Unicode scalar values (what a user sees as characters closely
// enough for limits), never in bytes, and a cut never splits a multi-byte sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// One decoding step at the start of a byte string.
struct Scalar {
  char32_t value = 0;       // the scalar value; U+FFFD when !valid
  std::size_t length = 0;   // bytes consumed: the sequence, or the maximal subpart of an ill-formed one
  bool valid = false;
};

// Decodes the sequence at the start of `bytes`. An ill-formed sequence yields valid == false and a
// length covering its maximal subpart (WHATWG Encoding, UTF-8 decoder), at least one byte, so a loop
// that steps by `length` replaces each ill-formed part with exactly one U+FFFD. Empty input yields
// length 0.
[[nodiscard]] Scalar next_scalar(std::string_view bytes);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF, no truncated sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Number of scalar values. Meant for valid UTF-8; an ill-formed part counts as the one U+FFFD
// it would be repaired to.
[[nodiscard]] std::size_t count_scalars(std::string_view valid_utf8);

// The first `max` scalar values of `s`. The result is always valid UTF-8: ill-formed parts are
// replaced by U+FFFD as to_valid_utf8 does.
[[nodiscard]] std::string cut_scalars(std::string_view s, std::size_t max);

// When `s` has more than `n` scalar values: its first n-1 followed by U+2026 (…), so the result
// has exactly n. Otherwise `s` unchanged (repaired if ill-formed). With n == 0 the result is empty.
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view s, std::size_t n);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the WHATWG
// Encoding standard's UTF-8 decode). Valid input comes back unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// `s` without leading and trailing Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Ill-formed bytes are not
// white space and are kept as they are.
[[nodiscard]] std::string trim_whitespace(std::string_view s);

// Whether `a` and `b` are equal with ASCII letters compared without case (names of schemes, headers
// and keys); every other byte must match as it is.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace platform::text
