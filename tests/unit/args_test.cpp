/*
 * Tests the typed extractors of platform::args against arguments parsed from JSON text, and the
 * error texts they build. Each table case is parsed by json_args, handed to one extractor by run,
 * and the Result is folded by outcome into an Outcome. That Outcome holds either the value printed
 * as JSON or the error message, so a success and a failure are both checked with one string. The
 * expected errors share the form "invalid args `key` for command `cmd`: reason". Later tests hold
 * non-object arguments, default-constructed CallArgs and very long command names to that same
 * form.
 */
#include "platform/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::args::CallArgs;
using platform::args::RawBytes;
using platform::json::Json;

// Arguments as the bridge hands them over: parsed from the page's JSON text.
CallArgs json_args(const std::string& text) {
  // Every case text is expected to parse. If it does not, the failure names the text, and a
  // default Json is wrapped instead so the extractor still runs. The "null" body in
  // ArgumentsNotAnObject shows that extractors see a default Json as null.
  auto parsed = platform::json::parse_strict(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return CallArgs{parsed.ok() ? *parsed : Json()};
}

// An extraction outcome in one comparable shape: the value printed, or the
// error text.
struct Outcome {
  // True means text is the printed value. False means text is the error message.
  bool ok;
  std::string text;
};

// Values printed as JSON would print them, so doubles read 100.0, not 100.
std::string show(const std::string& v) { return Json(v).dump(); }
std::string show(bool v) { return Json(v).dump(); }
// A separate u32 overload keeps values such as 4294967295 printing as JSON integers rather than
// going through the double overload.
std::string show(std::uint32_t v) { return Json(v).dump(); }
std::string show(double v) { return Json(v).dump(); }
// An empty optional prints as the bare word absent. Present strings always dump with quotes, so a
// missing key can never match a string result.
std::string show(const std::optional<std::string>& v) { return v ? show(*v) : "absent"; }

// Works for every extractor because show has an overload for each value type they return. On
// failure only message() is read.
template <class T>
Outcome outcome(const platform::Result<T>& r) {
  return r.ok() ? Outcome{true, show(*r)} : Outcome{false, r.message()};
}

struct Case {
  std::string args;  // JSON text of the whole arguments value
  bool ok;
  std::string expected;  // printed value, or the full error text
};

// Each case is traced by its JSON text, so a failing expectation names its input.
void run(const std::vector<Case>& cases,
         Outcome (*extract)(const CallArgs&)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome got = extract(json_args(c.args));
    // Streaming got.text shows the other branch's text: the error when a value was expected, or
    // the value when an error was expected.
    EXPECT_EQ(got.ok, c.ok) << got.text;
    EXPECT_EQ(got.text, c.expected);
  }
}

TEST(ArgsExtract, U32) {
  // 4294967295 (2^32-1) is the largest value accepted, and 4294967296 fails as an out-of-range
  // integer. 18446744073709551616 is one past the unsigned 64-bit maximum, so the parser keeps it
  // as a double. The error then reports a floating point, printed 1.8446744073709552e+19. 3.0 and
  // 1e2 fail although their values are whole: the type as parsed decides, not the value. The key
  // match is case-sensitive, so "Count" is missing.
  const std::string bad = "invalid args `count` for command `set_badge`: ";
  run(
      {
          {R"({"count":3})", true, "3"},
          {R"({"count":0})", true, "0"},
          {R"({"count":-0})", true, "0"},  // a JSON integer whose value is 0
          {R"({"count":4294967295})", true, "4294967295"},
          {R"({"count":3,"workspace":"w"})", true, "3"},
          {R"({"count":4294967296})", false, bad + "invalid value: integer `4294967296`, expected u32"},
          {R"({"count":18446744073709551615})", false,
           bad + "invalid value: integer `18446744073709551615`, expected u32"},
          {R"({"count":-1})", false, bad + "invalid value: integer `-1`, expected u32"},
          {R"({"count":2.5})", false, bad + "invalid type: floating point `2.5`, expected u32"},
          {R"({"count":3.0})", false, bad + "invalid type: floating point `3.0`, expected u32"},
          {R"({"count":1e2})", false, bad + "invalid type: floating point `100.0`, expected u32"},
          {R"({"count":-0.0})", false, bad + "invalid type: floating point `-0.0`, expected u32"},
          {R"({"count":18446744073709551616})", false,
           bad + "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
          {R"({"count":"3"})", false, bad + "invalid type: string, expected u32"},
          {R"({"count":true})", false, bad + "invalid type: boolean `true`, expected u32"},
          {R"({"count":null})", false, bad + "invalid type: null, expected u32"},
          {R"({"count":[3]})", false, bad + "invalid type: array, expected u32"},
          {R"({"Count":3})", false, bad + "missing required key"},
          {R"({})", false, bad + "missing required key"},
      },
      [](const CallArgs& a) { return outcome(platform::args::get_u32(a, "set_badge", "count")); });
}

// Any JSON number is accepted and integers become doubles: -3 prints -3.0, and the unsigned 64-bit
// maximum becomes 1.8446744073709552e+19. Strings, null and objects are rejected.
TEST(ArgsExtract, F64) {
  const std::string bad = "invalid args `height` for command `quick_ask_resize`: ";
  run(
      {
          {R"({"height":100})", true, "100.0"},  // an integer is accepted as 100.0
          {R"({"height":100.5})", true, "100.5"},
          {R"({"height":-3})", true, "-3.0"},
          {R"({"height":0})", true, "0.0"},
          {R"({"height":18446744073709551615})", true, "1.8446744073709552e+19"},
          {R"({"height":1e308})", true, "1e+308"},
          {R"({"height":"100"})", false, bad + "invalid type: string, expected f64"},
          {R"({"height":null})", false, bad + "invalid type: null, expected f64"},
          {R"({"height":{}})", false, bad + "invalid type: object, expected f64"},
          {R"({})", false, bad + "missing required key"},
      },
      [](const CallArgs& a) {
        return outcome(platform::args::get_f64(a, "quick_ask_resize", "height"));
      });
  // Checks the number itself as well as its printed form, so an integer argument compares equal to
  // the double 100.0.
  auto hundred = platform::args::get_f64(json_args(R"({"height":100})"), "c", "height");
  ASSERT_TRUE(hundred.ok());
  EXPECT_EQ(*hundred, 100.0);
}

TEST(ArgsExtract, Text) {
  const std::string bad = "invalid args `title` for command `notify`: ";
  run(
      {
          {R"({"title":"Hello","body":"x"})", true, "\"Hello\""},
          {R"({"title":""})", true, "\"\""},
          {R"({"title":"\u00e9"})", true, "\"\xC3\xA9\""},
          {R"({"title":1})", false, bad + "invalid type: integer `1`, expected a string"},
          {R"({"title":null})", false, bad + "invalid type: null, expected a string"},
          {R"({"title":["a"]})", false, bad + "invalid type: array, expected a string"},
          {R"({"body":"x"})", false, bad + "missing required key"},
      },
      [](const CallArgs& a) { return outcome(platform::args::get_text(a, "notify", "title")); });
}

// There is no coercion: 1 and "true" are rejected, and only JSON true and false pass.
TEST(ArgsExtract, Bool) {
  const std::string bad = "invalid args `enabled` for command `set_keep_in_background`: ";
  run(
      {
          {R"({"enabled":true})", true, "true"},
          {R"({"enabled":false})", true, "false"},
          {R"({"enabled":1})", false, bad + "invalid type: integer `1`, expected a boolean"},
          {R"({"enabled":"true"})", false, bad + "invalid type: string, expected a boolean"},
          {R"({"enabled":null})", false, bad + "invalid type: null, expected a boolean"},
          {R"({})", false, bad + "missing required key"},
      },
      [](const CallArgs& a) {
        return outcome(platform::args::get_bool(a, "set_keep_in_background", "enabled"));
      });
}

// A missing key and an explicit null both give an empty optional, printed absent. An empty string
// is a present value. Cases without count still succeed because only workspace is read.
TEST(ArgsExtract, OptionalText) {
  const std::string bad = "invalid args `workspace` for command `set_badge`: ";
  run(
      {
          {R"({"count":3})", true, "absent"},
          {R"({"count":3,"workspace":null})", true, "absent"},
          {R"({"count":3,"workspace":"team"})", true, "\"team\""},
          {R"({"workspace":""})", true, "\"\""},
          {R"({"workspace":1})", false, bad + "invalid type: integer `1`, expected a string or null"},
          {R"({"workspace":false})", false,
           bad + "invalid type: boolean `false`, expected a string or null"},
          {R"({"workspace":{}})", false, bad + "invalid type: object, expected a string or null"},
      },
      [](const CallArgs& a) {
        return outcome(platform::args::get_optional_text(a, "set_badge", "workspace"));
      });
}

// Arguments that are not a JSON object fail every extractor, optional ones
// included, with a text naming the command and the key.
TEST(ArgsExtract, ArgumentsNotAnObject) {
  struct Body {
    std::string name;
    CallArgs args;
    std::string reason;
  };
  // Raw bytes are rejected even when their bytes spell a JSON object such as {"count":3}. Empty
  // raw bytes fail the same way.
  const std::vector<Body> bodies = {
      {"array", CallArgs{Json::array({3})}, "invalid type: array, expected a JSON object of arguments"},
      {"string", CallArgs{Json("count")}, "invalid type: string, expected a JSON object of arguments"},
      {"null", CallArgs{Json()}, "invalid type: null, expected a JSON object of arguments"},
      {"number", CallArgs{Json(3)}, "invalid type: integer `3`, expected a JSON object of arguments"},
      {"raw bytes", CallArgs{RawBytes{"{\"count\":3}"}},
       "arguments arrived as raw bytes, expected a JSON object"},
      {"empty raw bytes", CallArgs{RawBytes{}}, "arguments arrived as raw bytes, expected a JSON object"},
  };
  using Extract = Outcome (*)(const CallArgs&);
  // The lambdas capture nothing, so each converts to the plain function pointer Extract.
  // get_optional_text is included to show that a non-object fails even for an extractor that
  // accepts a missing key.
  const std::vector<Extract> extractors = {
      [](const CallArgs& a) { return outcome(platform::args::get_text(a, "cmd", "count")); },
      [](const CallArgs& a) { return outcome(platform::args::get_bool(a, "cmd", "count")); },
      [](const CallArgs& a) { return outcome(platform::args::get_u32(a, "cmd", "count")); },
      [](const CallArgs& a) { return outcome(platform::args::get_f64(a, "cmd", "count")); },
      [](const CallArgs& a) { return outcome(platform::args::get_optional_text(a, "cmd", "count")); },
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.name);
    for (std::size_t i = 0; i < extractors.size(); ++i) {
      // The index follows the order above: 0 is text and 4 is optional text.
      SCOPED_TRACE("extractor " + std::to_string(i));
      const Outcome got = extractors[i](body.args);
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.text, "invalid args `count` for command `cmd`: " + body.reason);
    }
  }
}

// Default-constructed CallArgs behave as an empty JSON object. An optional key reads as absent,
// and a required key reports a missing key rather than a type error.
TEST(ArgsExtract, DefaultArgumentsAreAnEmptyObject) {
  const CallArgs none;
  auto workspace = platform::args::get_optional_text(none, "set_badge", "workspace");
  ASSERT_TRUE(workspace.ok()) << workspace.message();
  EXPECT_EQ(*workspace, std::nullopt);
  EXPECT_EQ(platform::args::get_u32(none, "set_badge", "count").message(),
            "invalid args `count` for command `set_badge`: missing required key");
}

TEST(ArgsTexts, NameTheCommandAndKey) {
  // The name is quoted byte for byte, trailing space included, so names are not trimmed.
  EXPECT_EQ(platform::args::not_found_text("notify "), "command `notify ` not found");
  EXPECT_EQ(platform::args::unmanaged_state_text("quick_ask_take", "outbox"),
            "state not managed for field `outbox` on command `quick_ask_take`: "
            "it was not registered at start-up");
  EXPECT_EQ(platform::args::invalid_args_text("c", "k", "why"),
            "invalid args `k` for command `c`: why");
}

// A page chooses the command name: a huge one must not make a huge answer,
// and cutting it must not split a UTF-8 sequence.
TEST(ArgsTexts, LongNamesAreCut) {
  // Ten MiB of one byte, far beyond any cut.
  const std::string huge(10 * 1024 * 1024, 'n');
  std::string accents;  // 2-byte sequences, so byte 200 falls inside one of them
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  // With the leading x, every two-byte é starts at an odd offset: bytes 199 and 200 form one pair.
  // A cut after the first 200 bytes would therefore keep a lead byte alone. The name is 301 bytes
  // in all.
  accents = "x" + accents;

  for (const std::string* name : std::vector<const std::string*>{&huge, &accents}) {
    const std::vector<std::string> texts = {
        platform::args::not_found_text(*name),
        platform::args::unmanaged_state_text(*name, *name),
        platform::args::get_u32(CallArgs{}, *name, "count").message(),
    };
    for (const auto& text : texts) {
      // The bound holds even for unmanaged_state_text, which quotes the name twice.
      EXPECT_LT(text.size(), 600u);
      EXPECT_NE(text.find("..."), std::string::npos) << text.substr(0, 100);
      // The test relies on dump throwing on invalid UTF-8 to catch a split sequence.
      EXPECT_NO_THROW((void)Json(text).dump()) << "not valid UTF-8";
    }
  }
  // Short names are quoted whole.
  const std::string exact(200, 'e');
  // A 200-byte name gets no "..." and appears whole.
  EXPECT_EQ(platform::args::not_found_text(exact), "command `" + exact + "` not found");
}

}  // namespace
