/*
 * Tests platform::text's UTF-8 helpers (validation, repair, decoding one scalar, counting, cutting
 * and ellipsis truncation by scalar count, and Unicode white-space trimming) plus ASCII
 * case-insensitive comparison. Repair substitutes one U+FFFD per maximal ill-formed subpart, and
 * next_scalar, counting and cutting treat each such subpart as that one replacement scalar, so the
 * tests check the functions agree with one another. An exhaustive pass over every two-byte input
 * closes the file.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text = platform::text;

namespace {

// UTF-8 form of U+FFFD, the replacement scalar repair inserts.
const std::string kFffd = "\xEF\xBF\xBD";
// UTF-8 form of the ellipsis truncation appends.
const std::string kEllipsis = "\xE2\x80\xA6";

// A lead byte that can never begin a sequence, such as C0, is a subpart by itself, giving two
// replacements for C0 AF; a valid prefix cut off, such as a truncated three-byte sequence at the
// end, is one subpart and one replacement.
TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string name;
    std::string bytes;
    bool valid;
    std::string repaired;  // WHATWG decode: one U+FFFD per maximal subpart
  };
  const std::vector<Case> cases = {
      {"empty", "", true, ""},
      {"ascii", "abc", true, "abc"},
      {"nul is a scalar", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two-byte", "\xC3\xA9", true, "\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"astral", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"smallest two-byte U+0080", "\xC2\x80", true, "\xC2\x80"},
      {"U+D7FF before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"U+E000 after surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
      {"U+10FFFF highest", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"U+FFFF noncharacter is a scalar", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
      {"0xFF", "a\xFF" "b", false, "a" + kFffd + "b"},
      {"0xFE", "\xFE", false, kFffd},
      {"lone continuation", "\x80", false, kFffd},
      {"two lone continuations", "\x80\xBF", false, kFffd + kFffd},
      {"overlong '/' C0 AF", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong C1 BF", "\xC1\xBF", false, kFffd + kFffd},
      {"overlong three-byte E0 80 AF", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"overlong four-byte F0 80 80 AF", "\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
      {"surrogate U+D800", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
      {"surrogate pair encoded separately", "\xED\xA0\xBD\xED\xB8\x80", false,
       kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"U+110000 above range", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"F5 lead", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"truncated two-byte at end", "a\xC3", false, "a" + kFffd},
      {"truncated three-byte at end", "a\xE2\x82", false, "a" + kFffd},
      {"truncated four-byte at end", "\xF0\x9F\x98", false, kFffd},
      {"truncated then ascii", "\xE2\x82" "a", false, kFffd + "a"},
      {"truncated then valid sequence", "\xF0\x9F\xC3\xA9", false, kFffd + "\xC3\xA9"},
      // The example in the WHATWG Encoding standard / Unicode §3.9 (U+FFFD substitution).
      {"unicode 3.9 example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
    const std::string repaired = text::to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, c.repaired);
    // Whatever the input, the repaired output must itself validate.
    EXPECT_TRUE(text::is_valid_utf8(repaired));
  }
}

// For ill-formed input next_scalar gives U+FFFD and the length of the maximal subpart, 2 for a
// two-byte prefix followed by "A", but 1 for a surrogate lead whose second byte is out of range;
// empty input gives value 0, length 0, invalid.
TEST(Utf8, NextScalarDecodesValueAndLength) {
  struct Case {
    std::string bytes;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, false},
      {"A", U'A', 1, true},
      {"\xC3\xA9x", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xFF", U'\uFFFD', 1, false},
      {"\xE2\x82" "A", U'\uFFFD', 2, false},
      {"\xF0\x9F\x98", U'\uFFFD', 3, false},
      {"\xED\xA0\x80", U'\uFFFD', 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const text::Scalar s = text::next_scalar(c.bytes);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.valid, c.valid);
  }
}

// An ill-formed part counts as the one U+FFFD repair would put there.
TEST(Utf8, CountScalars) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3},
      {"a\xFF" "b", 3},  // ill-formed part counts as its U+FFFD
  };
  for (const auto& [bytes, count] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(text::count_scalars(bytes), count);
  }
}

// cut_scalars keeps the first max scalars whole; a max beyond the count returns the input, and
// ill-formed bytes come back repaired.
TEST(Utf8, CutScalarsNeverSplitsASequence) {
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  struct Case {
    std::string input;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {mixed, 0, ""},
      {mixed, 1, "a"},
      {mixed, 2, "a\xC3\xA9"},
      {mixed, 3, "a\xC3\xA9\xE2\x82\xAC"},
      {mixed, 4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {mixed, 5, mixed},
      {mixed, 99, mixed},
      {"", 3, ""},
      {"a\xFF" "bc", 2, "a" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input) + " max " + std::to_string(c.max));
    EXPECT_EQ(text::cut_scalars(c.input, c.max), c.expected);
  }
}

// When the input has more than n scalars, n − 1 are kept and the ellipsis fills the last place:
// "hello" with n = 4 gives "hel" plus the ellipsis, n = 1 gives the ellipsis alone and n = 0 gives
// nothing.
TEST(Utf8, TruncateWithEllipsisAtBoundaries) {
  const std::string grin = "\xF0\x9F\x98\x80";  // astral, 4 bytes
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hello", 6, "hello"},
      {"hello", 5, "hello"},  // exactly n: unchanged
      {"hello", 4, "hel" + kEllipsis},
      {"hello", 1, kEllipsis},
      {"hello", 0, ""},
      {"", 0, ""},
      {"", 3, ""},
      {grin + grin + grin, 3, grin + grin + grin},
      {grin + grin + grin, 2, grin + kEllipsis},
      {grin + grin + grin + grin, 3, grin + grin + kEllipsis},
      {"ab" + grin + "cd", 3, "ab" + kEllipsis},
      {"ab" + grin + "cd", 4, "ab" + grin + kEllipsis},
      {"ab" + grin + "cd", 5, "ab" + grin + "cd"},
      {e_acute + e_acute, 2, e_acute + e_acute},
      {e_acute + e_acute + e_acute, 2, e_acute + kEllipsis},
      {kEllipsis + kEllipsis, 1, kEllipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input) + " n " + std::to_string(c.n));
    const std::string out = text::truncate_with_ellipsis(c.input, c.n);
    EXPECT_EQ(out, c.expected);
    // The result never exceeds n scalars.
    EXPECT_LE(text::count_scalars(out), c.n);
  }
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  // All 25 White_Space code points, each as UTF-8.
  const std::vector<std::string> white = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  // Guards the list against a lost or extra entry.
  ASSERT_EQ(white.size(), 25u);
  for (const auto& w : white) {
    SCOPED_TRACE(testing::PrintToString(w));
    // One copy in front and two behind test repeated trimming; the inner space survives.
    EXPECT_EQ(text::trim_whitespace(w + "a b" + w + w), "a b");
    EXPECT_EQ(text::trim_whitespace(w), "");
  }

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"x", "x"},
      {"  x  ", "x"},
      {"\xE3\x80\x80\xE2\x80\x83 x\xC2\xA0y \xE2\x80\xA8", "x\xC2\xA0y"},  // inner space kept
      // Not White_Space: zero-width space U+200B, BOM U+FEFF, U+180E.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      // Ill-formed bytes are content, kept as they are; a lone 0xC2 is not half of U+00A0.
      {" \xFF ", "\xFF"},
      {"x\xC2", "x\xC2"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(text::trim_whitespace(input), expected);
  }
}

TEST(Utf8, EveryTwoByteInputIsHandled) {
  // Exhaustive over short inputs: the repair is always valid UTF-8, validity agrees with repair
  // being the identity, and cuts stay within bounds.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // Every ordered pair of byte values, 65536 inputs.
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      const std::string repaired = text::to_valid_utf8(bytes);
      ASSERT_TRUE(text::is_valid_utf8(repaired)) << a << ' ' << b;
      ASSERT_EQ(text::is_valid_utf8(bytes), repaired == bytes) << a << ' ' << b;
      // Counts agree because each ill-formed subpart counts as its replacement scalar.
      ASSERT_EQ(text::count_scalars(bytes), text::count_scalars(repaired)) << a << ' ' << b;
      ASSERT_LE(text::count_scalars(text::truncate_with_ellipsis(bytes, 1)), 1u) << a << ' ' << b;
    }
  }
}

// Only ASCII letters fold; all other bytes, including multi-byte letters, compare exactly.
TEST(Text, EqualsIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"VEMRA-Desktop", "vemra-desktop", true},
      {"", "", true},
      {"Space", "Spac", false},        // lengths differ
      {"a-b", "a_b", false},           // only letters fold
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, compared as bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
