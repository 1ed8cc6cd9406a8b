// application/x-www-form-urlencoded codec, percent-encoding and UTF-8 replacement.
#include <gtest/gtest.h>

#include <string>

#include "platform/url.hpp"

namespace url = platform::url;

namespace {

// The cases follow form parsing: split on '&' and drop empty pieces, split each at its first raw
// '=', turn '+' into a space, percent-decode, then replace invalid UTF-8.
TEST(UrlForm, ParsesAsTheStandardSays) {
  struct Case {
    std::string input;
    url::FormEntries expected;
  };
  // For example, "&&a&=b&" drops its three empty pieces and yields ("a","") and ("","b"). In
  // "%61%3D=%26%2B" the split happens at the raw '=', before decoding, so the decoded '=', '&' and
  // '+' stay inside the name and value.
  const Case cases[] = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"&&a&=b&", {{"a", ""}, {"", "b"}}},
      {"a==b", {{"a", "=b"}}},
      {"a=b=c&a=d", {{"a", "b=c"}, {"a", "d"}}},
      {"%61%3D=%26%2B", {{"a=", "&+"}}},
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},  // malformed escapes stay as they are
      {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
      {"a=%FF", {{"a", "\xEF\xBF\xBD"}}},               // invalid UTF-8 after decoding
      {"a=%E2%82", {{"a", "\xEF\xBF\xBD"}}},            // truncated sequence: one U+FFFD
      {"a=\xFF\xFE", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // raw invalid bytes
      {"a=%ED%A0%80", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // surrogate
      {"", {}},
      {std::string("a=\0b", 4), {{"a", std::string("\0b", 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(url::form_parse(c.input), c.expected);
  }
}

// Names and values go through UTF-8 replacement first, then the form-urlencoded set, with a space
// written as '+'; only alphanumerics and "*-._" stay literal.
TEST(UrlForm, SerialisesAsTheStandardSays) {
  struct Case {
    url::FormEntries entries;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
      {{{"", ""}, {"", ""}}, "=&="},
      {{{"a b", "c&d=e+f"}}, "a+b=c%26d%3De%2Bf"},
      {{{"*-._", "!'()~"}}, "*-._=%21%27%28%29%7E"},
      {{{"\xC3\xA9", "\xF0\x9F\x92\xA9"}}, "%C3%A9=%F0%9F%92%A9"},
      {{{"\xFF", "x"}}, "%EF%BF%BD=x"},  // invalid UTF-8 becomes U+FFFD first
      {{{"/?#[]@", "\r\n"}}, "%2F%3F%23%5B%5D%40=%0D%0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(url::form_serialize(c.entries), c.expected);
  }
}

// Serialising then parsing has to return the same entries, and reserialising the same text. The
// lists hold only valid UTF-8, because replacement would alter anything else; the NUL, \x01 and
// DEL bytes come back from %00, %01 and %7F.
TEST(UrlForm, RoundTrips) {
  const url::FormEntries entry_lists[] = {
      {{"q", "a b+c&d=e%f"}, {"", ""}, {"empty", ""}},
      {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 100"}, {"k", "~!*'()"}},
      {{"x", std::string("\0\x01\x7F", 3)}},
  };
  for (const auto& entries : entry_lists) {
    auto text = url::form_serialize(entries);
    SCOPED_TRACE(text);
    EXPECT_EQ(url::form_parse(text), entries);
    EXPECT_EQ(url::form_serialize(url::form_parse(text)), text);
  }
}

// The string leaves out alphanumerics, which no set encodes. Each row shows exactly which
// punctuation that set escapes: Query escapes '#' but not '`', SpecialQuery adds '\'', and
// FormUrlencoded is the only set that escapes "!'()~".
TEST(UrlPercent, EncodeSetsDifferWhereTheStandardSaysSo) {
  // The printable ASCII characters, each set's encoding of them.
  const std::string printable = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  struct Case {
    url::EncodeSet set;
    std::string expected;
  };
  const Case cases[] = {
      {url::EncodeSet::C0Control, printable},
      {url::EncodeSet::Fragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {url::EncodeSet::Query, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {url::EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {url::EncodeSet::Path, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]%5E_%60%7B|%7D~"},
      {url::EncodeSet::Userinfo,
       "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {url::EncodeSet::Component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {url::EncodeSet::FormUrlencoded,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%"
       "7E"},
  };
  for (const auto& c : cases) {
    // The enum's number identifies the set in the failure trace.
    SCOPED_TRACE(static_cast<int>(c.set));
    EXPECT_EQ(url::percent_encode(printable, c.set), c.expected);
    // Every set encodes C0 controls, DEL and non-ASCII bytes.
    EXPECT_EQ(url::percent_encode(std::string("\0\x1F\x7F\xC3\xA9", 5), c.set),
              "%00%1F%7F%C3%A9");
  }
}

// A well-formed %XX becomes its byte. A malformed '%' is kept, and scanning resumes at the next
// character, so "%%41" gives "%A". '+' is left alone here; only form parsing maps it to a space.
TEST(UrlPercent, DecodesBytesAndLeavesMalformedEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41%62%2f", "Ab/"}, {"%", "%"},           {"%4", "%4"},         {"%4g", "%4g"},
      {"%%41", "%A"},       {"%FF", "\xFF"},      {"a+b", "a+b"},       {"%00", std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(url::percent_decode(input), expected);
  }
}

// Each maximal invalid subpart becomes one U+FFFD. F4 may only be followed by 80–8F, so in
// "\xF4\x90\x80\x80" the F4 and the three continuation bytes are each replaced, giving four. C0
// can never start a sequence, so "\xC0\x80" gives two.
TEST(UrlPercent, Utf8WithReplacementFollowsTheEncodingStandard) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC3(", "\xEF\xBF\xBD("},                   // the breaking byte is read again
      {"\xE2\x82(", "\xEF\xBF\xBD("},               // a broken 3-byte sequence is one U+FFFD
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(url::utf8_with_replacement(input), expected);
  }
}

}  // namespace
