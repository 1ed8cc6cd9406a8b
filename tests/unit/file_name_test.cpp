/*
 * Checks two path helpers: is_plain_name must accept names such as "..." or one holding a
 * backslash, and must refuse empty, ".", "..", anything with a slash and anything with a NUL;
 * last_component returns what follows the last slash.
 */
#include "platform/file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileName, PlainNamesStayInsideTheFolder) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"report.pdf", true},
      {"...", true},
      {".profile", true},
      {"a\\b", true},  // a backslash is an ordinary character here
      {"", false},
      {".", false},
      {"..", false},
      {"/", false},
      {"a/b", false},
      {"../x", false},
      {"x/", false},
      {std::string("evil\0.pdf", 9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_plain_name(c.name), c.plain);
  }
}

TEST(FileName, LastComponentOfAPath) {
  struct Case {
    std::string path;
    std::string last;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"/home/u/Downloads/report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/home/u/..", ".."},
      {"/tmp/report/", ""},  // names a folder
      {"dir//", ""},
      {"/", ""},
      {"", ""},
  };
  // A trailing slash gives an empty last component, and "/home/u/.." gives ".." unchanged, so
  // rejecting it is left to is_plain_name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::last_component(c.path), c.last);
  }
}

}  // namespace
