#pragma once
// The line structure shared by desktop entries and mimeapps.list (GLib's key file format, as the
// desktop reads it): groups "[name]", "key=value" lines, comments and blank lines. Internal to
// platform/core.
#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::desktop {

struct Line {
  std::string_view text;  // without its line feed, or the carriage return before one
  std::size_t end = 0;    // offset just past the line and its line feed (the text's size at the end)
};

// Every line of `text`; a last line without a line feed counts, an empty text has none.
inline std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
    // As GLib: "\r\n" ends a line as "\n" does; any other '\r' is the line's own.
    if (feed != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back({text.substr(start, stop - start), feed == std::string_view::npos ? text.size() : feed + 1});
    start = lines.back().end;
  }
  return lines;
}

enum class LineKind { Blank, Comment, Group, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // the group's name, or the key
  std::string_view value;  // a key's value, white space before it left out (GLib keeps what follows it)
};

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// As GLib reads a line: white space before it ignored; '#' starts a comment; "[name]" a group,
// white space after it ignored; "key=value" with white space around the key and before the value
// ignored.
inline ParsedLine parse_line(std::string_view line) {
  const std::string_view s = trim(line);
  if (s.empty()) return {LineKind::Blank, {}, {}};
  if (s.front() == '#') return {LineKind::Comment, {}, {}};
  if (s.front() == '[') {
    if (s.back() != ']') return {LineKind::Other, {}, {}};
    return {LineKind::Group, s.substr(1, s.size() - 2), {}};
  }
  const std::size_t equals = s.find('=');
  if (equals == std::string_view::npos) return {LineKind::Other, {}, {}};
  std::string_view value = line.substr(line.find('=') + 1);
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  return {LineKind::Key, trim(s.substr(0, equals)), value};
}

}  // namespace platform::desktop
