#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace base64 = platform::base64;

namespace {

struct Vector {
  std::string bytes;
  std::string standard;
  std::string url;
};

// RFC 4648 §10, plus bytes that land on '+', '/', '-' and '_'.
const std::vector<Vector> kVectors = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    {"\xFF\xFF", "//8=", "__8"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    {std::string("\0", 1), "AA==", "AA"},
};

TEST(Base64, EncodesAndDecodesVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.standard);
    EXPECT_EQ(base64::encode(v.bytes), v.standard);
    EXPECT_EQ(base64::encode_url(v.bytes), v.url);
    EXPECT_EQ(base64::decode(v.standard), std::optional<std::string>(v.bytes));
    EXPECT_EQ(base64::decode_url(v.url), std::optional<std::string>(v.bytes));
  }
}

TEST(Base64, RoundTripsAllByteValuesAtEveryLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(0, n);
    ASSERT_EQ(base64::decode(base64::encode(part)), part) << n;
    ASSERT_EQ(base64::decode_url(base64::encode_url(part)), part) << n;
  }
}

TEST(Base64, StandardDecoderRefusesNonCanonicalText) {
  const std::vector<std::string> rejects = {
      "Zg",          // padding required
      "Zg=",         // padding incomplete
      "Zm8",         // padding required
      "Zg===",       // too much padding
      "====",        // padding only
      "A===",        // three '='
      "Z===",
      "Zm=v",        // '=' inside
      "Z=g=",
      "=Zm9",
      "Zg==Zm9v",    // data after padding
      "Zm9v ",       // whitespace
      " Zm9v",
      "Zm9v\n",
      "Zm9\nv",
      "Zm9v\r\nYm",
      "Zm 9",
      "Zh==",        // non-zero trailing bits ('h' vs 'g')
      "Zm9=",        // non-zero trailing bits ('9' vs '8')
      "-_-_",        // URL alphabet
      "Zm9v_g==",
      "Zm9v*g==",
      std::string("Zm9v\0\0==", 8),
      "\xC3\xA9xx",  // non-ASCII
      "A",
      "AAAAA",
  };
  for (const auto& text : rejects) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(base64::decode(text), std::nullopt);
  }
}

TEST(Base64, UrlDecoderRefusesNonCanonicalText) {
  const std::vector<std::string> rejects = {
      "Zg==",     // padding refused
      "Zm8=",
      "Zg=",
      "=",
      "+/+/",     // standard alphabet
      "Zm9v+g",
      "Zm9v/g",
      "Zm9v ",    // whitespace
      "Zm\t9v",
      "Zm9v\n",
      "A",        // 4k+1 characters
      "Zm9vY",
      "Zh",       // non-zero trailing bits
      "Zm9",
      "__9",
      "Zm9v.g",
      std::string("Zm\0v", 4),
  };
  for (const auto& text : rejects) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(base64::decode_url(text), std::nullopt);
  }
}

TEST(Base64, EveryShortTextIsEitherCanonicalOrRefused) {
  // Exhaustive over two characters in a mixed alphabet: whatever decodes must re-encode to the
  // very same text, so no two texts share a decoding.
  const std::string alphabet = "AZaz09+/-_=. \xFF";
  for (const char a : alphabet) {
    for (const char b : alphabet) {
      for (const std::string& text : {std::string{a, b}, std::string{a, b} + "==", "AAAA" + std::string{a, b}}) {
        SCOPED_TRACE(testing::PrintToString(text));
        if (const auto bytes = base64::decode(text)) {
          EXPECT_EQ(base64::encode(*bytes), text);
        }
        if (const auto bytes = base64::decode_url(text)) {
          EXPECT_EQ(base64::encode_url(*bytes), text);
        }
      }
    }
  }
}

}  // namespace
