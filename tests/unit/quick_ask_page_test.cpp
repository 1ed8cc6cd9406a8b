// The Quick Ask page keeps its own copies of the bar's numbers; the ones this build embeds must be
// the native side's, or the page asks for heights the window refuses and cuts text elsewhere.
#include "quick_ask.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "app_context.hpp"
#include "platform/assets.hpp"

namespace {

namespace qa = vemra::quick_ask;

std::string page_file(const char* key) {
  auto text = platform::assets::lookup(vemra::app_context::generated().assets, key);
  EXPECT_TRUE(text.has_value()) << key;
  return text.value_or("");
}

// The number the one match of `pattern` captures; nullopt when it matches never or more than once.
std::optional<double> only_number(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  auto it = std::sregex_iterator(text.begin(), text.end(), re);
  if (it == std::sregex_iterator()) return std::nullopt;
  const double number = std::stod((*it)[1].str());
  return ++it == std::sregex_iterator() ? std::optional<double>(number) : std::nullopt;
}

TEST(QuickAskPage, KeepsTheNativeSidesNumbers) {
  const double field_height = qa::kMaxLines * qa::kLineHeight;  // four lines, then it scrolls
  struct Case {
    const char* file;
    std::string pattern;
    double expected;
  };
  const Case cases[] = {
      {"/quick-ask-logic.js", R"(export const MAX_CHARS = (\d+);)", static_cast<double>(qa::kQuestionLimit)},
      {"/quick-ask-logic.js", R"(const LINE_HEIGHT = (\d+);)", qa::kLineHeight},
      {"/quick-ask-logic.js", R"(const ONE_LINE_HEIGHT = (\d+);)", qa::kMinHeight},
      {"/quick-ask-logic.js", R"(const MAX_LINES = (\d+);)", qa::kMaxLines},
      {"/quick-ask.js", R"(const MAX_FIELD_HEIGHT = (\d+);)", field_height},
      {"/quick-ask.css", R"(line-height: (\d+)px;)", qa::kLineHeight},
      {"/quick-ask.css", R"(max-height: (\d+)px;)", field_height},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.pattern);
    EXPECT_EQ(only_number(page_file(c.file), c.pattern), c.expected);
  }
}

}  // namespace
