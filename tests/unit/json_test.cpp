/*
 * Tests the strict JSON layer in platform::json. parse_strict turns text into a Json value or an
 * error whose text starts with "JSON is not valid: ", stays short and does not quote the input,
 * under limits on nesting depth and input size. dump_compact writes a value back without spaces,
 * keeping key order and replacing ill-formed UTF-8. The get_* readers take one typed field out of
 * an object, with errors that name the field. Error cases are matched on a substring of the
 * message, so the wording around that part may change.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using platform::json::Json;
using platform::json::ParseLimits;
using platform::json::dump_compact;
using platform::json::parse_strict;

// Default ParseLimits with only max_depth changed, so each DepthCap case varies one limit.
ParseLimits depth_cap(std::size_t depth) {
  ParseLimits limits;
  limits.max_depth = depth;
  return limits;
}

// Default ParseLimits with only max_bytes changed.
ParseLimits byte_cap(std::size_t bytes) {
  ParseLimits limits;
  limits.max_bytes = bytes;
  return limits;
}

// Gives depth opening brackets followed by as many closing ones; depth 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Nests depth objects, each holding the next under key "a", with 1 innermost; depth 2 gives
// {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out += std::string(depth, '}');
  return out;
}

// Error texts reach pages and logs: they must stay short, be valid UTF-8 and
// never carry the input itself.
void expect_clean_error(const std::string& message) {
  // rfind starting at position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(message.rfind("JSON is not valid: ", 0), 0u) << message;
  EXPECT_LT(message.size(), 200u) << message;
  // Dumping a Json string throws on ill-formed UTF-8, which turns this into a UTF-8 check; the
  // text produced is discarded.
  EXPECT_NO_THROW((void)Json(message).dump()) << "not valid UTF-8: " << message;
}

// Results are compared through dump_compact, so these cases also show that object keys keep their
// input order instead of being sorted.
TEST(JsonParseStrict, AcceptsValidDocumentsAndKeepsKeyOrder) {
  struct Case {
    std::string input;
    std::string expected;  // dump_compact of the result
  };
  // Integer cases: 18446744073709551615 is the largest u64 and stays an integer, and "-0" is read
  // as an integer and prints as 0, while "-0.0" is a double and keeps its sign.
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      {" \t\r\n[1, 2.5, -3, true, false, null, \"x\"]\n ", R"([1,2.5,-3,true,false,null,"x"])"},
      {R"({"a":{"a":{"a":1}}})", R"({"a":{"a":{"a":1}}})"},  // same key in different objects
      {R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
      {R"({})", R"({})"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},  // a valid surrogate pair
      {R"("\u00e9")", "\"\xC3\xA9\""},
      {"\"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\"", "\"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\""},
      {R"("\u0000")", R"("\u0000")"},
      {"18446744073709551615", "18446744073709551615"},
      // One past u64: kept as a double, so integer readers refuse it later.
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1e308", "1e+308"},
      {"1E-400", "0.0"},  // underflow rounds to zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_strict(c.input);
    // ASSERT ends this case before a failed result is dereferenced.
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(dump_compact(*parsed), c.expected);
  }
}

// Each malformed input must fail, name its reason somewhere in the message, and still pass
// expect_clean_error.
TEST(JsonParseStrict, RefusesMalformedInput) {
  struct Case {
    std::string input;
    std::string reason;  // expected part of the error text
  };
  // NUL positions count from 1: in "a\0b" inside quotes the NUL is byte 3. "01" fails as trailing
  // content because 0 is already a whole number.
  const std::vector<Case> cases = {
      {"", "unexpected end of input"},
      {" \n ", "unexpected end of input"},
      // Repeated keys, at any depth.
      {R"({"a":1,"a":2})", "repeated key \"a\""},
      {R"({"a":1,"b":{},"a":1})", "repeated key \"a\""},
      {R"({"x":[{"k":{"a":1,"b":2,"a":3}}]})", "repeated key \"a\""},
      {R"([[[{"deep":{"q":null,"q":null}}]]])", "repeated key \"q\""},
      {R"({"\u0061":1,"a":2})", "repeated key \"a\""},  // same key after unescaping
      {R"({"":1,"":2})", "repeated key \"\""},
      // Lone surrogates.
      {R"("\ud800")", "surrogate"},
      {R"("\udc00")", "surrogate"},
      {R"("\ud800\u0041")", "surrogate"},
      {R"("\ud800x")", "surrogate"},
      {R"("\udbff\udbff")", "surrogate"},
      {R"({"\udfff":1})", "surrogate"},
      // Invalid UTF-8 inside strings.
      {"\"\xFF\"", "ill-formed UTF-8"},
      {"\"\xC3\"", "ill-formed UTF-8"},          // truncated sequence
      {"\"\xC0\xAF\"", "ill-formed UTF-8"},      // overlong
      {"\"\xED\xA0\x80\"", "ill-formed UTF-8"},  // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "ill-formed UTF-8"},  // above U+10FFFF
      {"{\"\x80\":1}", "ill-formed UTF-8"},
      {"\"a\tb\"", "control character"},
      {std::string("\"a\0b\"", 5), "NUL byte at byte 3"},
      // Trailing content.
      {"1 2", "expected end of input"},
      {"{} x", "invalid literal"},
      {"[]]", "expected end of input"},
      {R"({"a":1}{"b":2})", "expected end of input"},
      // nlohmann alone stops at a NUL byte and accepts these.
      {std::string("{}\0", 3), "NUL byte at byte 3"},
      {std::string("[1]\0[2]", 7), "NUL byte at byte 4"},
      // Numbers JSON cannot hold or does not allow.
      {"1e400", "number out of range"},
      {"-1e400", "number out of range"},
      {"01", "expected end of input"},
      {"+1", "invalid literal"},
      {".5", "invalid literal"},
      {"1.", "invalid number"},
      {"NaN", "invalid literal"},
      // Other syntax.
      {"[1,]", "unexpected ']'"},
      {R"({"a":1,})", "unexpected '}'"},
      {"{a:1}", "invalid literal"},
      {"'a'", "invalid literal"},
      {"// c\n1", "invalid literal"},
      {"/* c */ 1", "invalid literal"},
      {"[", "unexpected end of input"},
      {R"({"a":)", "unexpected end of input"},
      {R"("abc)", "missing closing quote"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes NUL and other unprintable bytes, so the trace label stays readable.
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto parsed = parse_strict(c.input);
    // ASSERT makes sure message() is only read from a failed result.
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.message().find(c.reason), std::string::npos) << parsed.message();
    expect_clean_error(parsed.message());
  }
}

// Three 100000-byte shapes (a repeated long key, one long bad literal, and a number with 100000
// digits) must still give messages under 200 bytes, so no message may quote the offending text in
// full.
TEST(JsonParseStrict, ErrorTextsAreBoundedForHugeInput) {
  const std::string long_key(100000, 'k');
  const std::string repeated = "{\"" + long_key + "\":1,\"" + long_key + "\":2}";
  const std::string long_bad_token = std::string(100000, 'x');
  const std::string long_number = std::string(100000, '9') + "e99999";
  // Pointers let the loop go over the large strings without copying them.
  for (const std::string* input : {&repeated, &long_bad_token, &long_number}) {
    auto parsed = parse_strict(*input);
    ASSERT_FALSE(parsed.ok());
    expect_clean_error(parsed.message());
  }
}

// max_depth counts open containers: cap 0 allows only a scalar, cap 1 one level, and arrays and
// objects count alike.
TEST(JsonParseStrict, DepthCap) {
  struct Case {
    std::string name;
    std::string input;
    std::size_t max_depth;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"scalar at cap 0", "1", 0, true},
      {"array at cap 0", "[]", 0, false},
      {"2 deep at cap 1", "[[]]", 1, false},
      {"object in array at cap 2", R"([{"a":1}])", 2, true},
      {"64 arrays at default cap", nested_arrays(64), 64, true},
      {"65 arrays at default cap", nested_arrays(65), 64, false},
      {"64 objects at default cap", nested_objects(64), 64, true},
      {"65 objects at default cap", nested_objects(65), 64, false},
      {"10000 arrays", nested_arrays(10000), 64, false},
      {"10000 objects", nested_objects(10000), 64, false},
      {"100000 unclosed arrays", std::string(100000, '['), 64, false},
      // A raised cap: the reader and the value's destructor must not recurse.
      {"10000 arrays under a raised cap", nested_arrays(10000), 10000, true},
      {"10000 objects under a raised cap", nested_objects(10000), 10000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_strict(c.input, depth_cap(c.max_depth));
    EXPECT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? std::string() : parsed.message());
    if (!c.ok) {
      expect_clean_error(parsed.message());
      // The two-byte "[]" is left out of the wording check; every longer failure here must say
      // "nesting deeper than".
      if (c.input.size() > 2) {
        EXPECT_NE(parsed.message().find("nesting deeper than"), std::string::npos)
            << parsed.message();
      }
    }
  }
  // Without explicit limits the depth cap is 64: 64 nested arrays parse and 65 do not.
  EXPECT_TRUE(parse_strict(nested_arrays(64)).ok());
  EXPECT_FALSE(parse_strict(nested_arrays(65)).ok());
}

TEST(JsonParseStrict, SizeCap) {
  // max_bytes is checked against the whole input: "[1,2]" is exactly 5 bytes and passes, while
  // "[1,22]" is 6 and fails with the exact message below.
  EXPECT_TRUE(parse_strict("[1,2]", byte_cap(5)).ok());
  auto over = parse_strict("[1,22]", byte_cap(5));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "JSON is not valid: input larger than 5 bytes");
  EXPECT_TRUE(parse_strict(std::string(100000, ' ') + "1").ok());  // no cap by default
}

TEST(JsonParseStrict, ManyKeysStayFast) {
  std::string input = "{";
  // Keys k0 to k199999 are all distinct, so the repeated-key check must look at every key without
  // the cost growing quadratically.
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) input += ',';
    input += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  input += "}";
  // This thread's processor time, so that other work on a loaded machine does not count.
  const auto cpu_now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  const auto start = cpu_now();
  auto parsed = parse_strict(input);
  const auto elapsed = cpu_now() - start;
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(parsed->size(), 200000u);
  EXPECT_EQ(parsed->begin().key(), "k0");  // first key stays first
  // About a second here, a few under sanitizers; quadratic insertion would take many minutes.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// One object with a field of each kind the readers must tell apart: "float_int" is 1.0 written as
// a float, "big" is the largest u64, and "huge", one past it, is held as a double.
class JsonFieldReaders : public testing::Test {
 protected:
  // Dereferencing assumes this literal parses; a parse failure would break every test of the
  // fixture.
  Json doc = *parse_strict(R"({"s":"text","t":true,"f":false,"n":null,"u":7,"zero":0,"neg":-1,
      "float_int":1.0,"float":2.5,"big":18446744073709551615,"huge":18446744073709551616,
      "arr":[],"obj":{}})");
};

// A field that is not a string gives an error naming it, an absent field gives "is missing", and a
// non-object container is refused before any lookup.
TEST_F(JsonFieldReaders, GetString) {
  using platform::json::get_string;
  EXPECT_EQ(*get_string(doc, "s"), "text");
  for (const char* key : {"t", "n", "u", "arr", "obj"}) {
    SCOPED_TRACE(key);
    auto r = get_string(doc, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "JSON field \"" + std::string(key) + "\" must be a string");
  }
  EXPECT_EQ(get_string(doc, "missing").message(), "JSON field \"missing\" is missing");
  EXPECT_EQ(get_string(Json::array(), "s").message(), "JSON value is not an object");
}

// null and an absent key both give nullopt; any other non-string still fails, and so does a value
// that is not an object.
TEST_F(JsonFieldReaders, GetOptionalString) {
  using platform::json::get_optional_string;
  EXPECT_EQ(*get_optional_string(doc, "s"), std::optional<std::string>("text"));
  EXPECT_EQ(*get_optional_string(doc, "n"), std::nullopt);
  EXPECT_EQ(*get_optional_string(doc, "missing"), std::nullopt);
  for (const char* key : {"t", "u", "float", "arr", "obj"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(get_optional_string(doc, key).ok());
  }
  EXPECT_FALSE(get_optional_string(Json("s"), "s").ok());
}

// Only true and false pass; 0, null, strings, arrays and a missing key all fail.
TEST_F(JsonFieldReaders, GetBool) {
  using platform::json::get_bool;
  EXPECT_TRUE(*get_bool(doc, "t"));
  EXPECT_FALSE(*get_bool(doc, "f"));
  for (const char* key : {"s", "n", "u", "zero", "missing", "arr"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(get_bool(doc, key).ok());
  }
}

// Only non-negative integers up to the largest u64 pass; "float_int" fails because it was parsed
// as a float, and "huge" fails because it is held as a double.
TEST_F(JsonFieldReaders, GetU64) {
  using platform::json::get_u64;
  struct Case {
    std::string key;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"u", 7},          {"zero", 0},          {"big", 18446744073709551615u},
      {"neg", {}},       {"float_int", {}},    {"float", {}},
      {"huge", {}},      {"s", {}},            {"t", {}},
      {"n", {}},         {"missing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = get_u64(doc, c.key);
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.message());
    if (c.expected) {
      EXPECT_EQ(*r, *c.expected);
    }
  }
  // Values built in code hold signed integers.
  EXPECT_EQ(*get_u64(Json{{"v", 5}}, "v"), 5u);
  // A negative signed integer is refused.
  EXPECT_FALSE(get_u64(Json{{"v", -5}}, "v").ok());
}

// Each ill-formed sequence ("\xFF" and the cut-off "\xC3" at the end) becomes one replacement
// sequence instead of an exception, so the output parses again; keys keep insertion order, z
// before bad before a.
TEST(JsonDumpCompact, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = Json::object();
  value["z"] = "ok";
  value["bad"] = std::string("a\xFF" "b\xC3");
  value["a"] = Json::array({1, 2.5, nullptr});
  std::string out;
  ASSERT_NO_THROW(out = dump_compact(value));
  EXPECT_EQ(out, "{\"z\":\"ok\",\"bad\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"a\":[1,2.5,null]}");
  EXPECT_TRUE(parse_strict(out).ok());
}

}  // namespace
