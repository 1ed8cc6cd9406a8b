// The desktop entry of the installed program: its text, the program an entry starts, and whether to
// write ours (https://specifications.freedesktop.org/desktop-entry-spec/, "The Exec key").
#include <cstddef>
#include <string_view>

#include "desktop_text.hpp"
#include "internal/desktop_registration.hpp"
#include "platform/text.hpp"

namespace platform::desktop {

namespace {

constexpr std::string_view kExecPlaceholder = "@VEMRA_EXEC@";
constexpr std::string_view kMimeTypesPlaceholder = "@VEMRA_MIME_TYPES@";

// Characters that an argument of Exec may hold only inside double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside double quotes these take a backslash before them.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The string escapes of every value of the format, undone: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += next;
    }
  }
  return out;
}

// The first argument of an Exec value (string escapes undone already), or nullopt when its quote
// is never closed.
std::optional<std::string> first_argument(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::string();
  std::string argument;
  if (exec[i] == '"') {
    for (++i; i < exec.size(); ++i) {
      if (exec[i] == '"') return argument;
      if (exec[i] == '\\' && i + 1 < exec.size() && kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) ++i;
      argument += exec[i];
    }
    return std::nullopt;
  }
  // GIO splits the line as a shell would: a tab ends an argument too.
  const std::size_t end = exec.find_first_of(" \t", i);
  argument = exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  return argument;
}

// "%%" is a literal '%' in Exec.
std::string undouble_percent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> exec_program(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (!program.is_absolute() || !text::is_valid_utf8(path)) return std::nullopt;
  for (const unsigned char c : path) {
    // NOTE: '%' would be "%%" in Exec, but GIO (2.74) looks for the program before it undoes that,
    // finds none and drops the whole entry.
    if (c < 0x20 || c == 0x7f || c == '%') return std::nullopt;
  }
  std::string argument;
  if (path.find_first_of(kReserved) == std::string::npos) {
    argument = path;
  } else {
    argument = "\"";
    for (const char c : path) {
      // The quoting's backslash, then the value's escape of every backslash: a backslash of the
      // path is four in the file, a quote is \\".
      if (kEscapedInQuotes.find(c) != std::string_view::npos) argument += "\\\\";
      argument += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    argument += '"';
  }
  return argument;
}

std::string mime_types(const std::vector<std::string>& schemes) {
  std::string out;
  for (const auto& scheme : schemes) out += "x-scheme-handler/" + scheme + ";";
  return out;
}

std::optional<std::string> entry_text(std::string_view entry_template, const std::filesystem::path& executable,
                                      const std::vector<std::string>& schemes) {
  const auto exec = exec_program(executable);
  if (!exec) return std::nullopt;
  const std::string types = mime_types(schemes);
  // One pass, so that a placeholder's text inside the path is never replaced again.
  std::string out;
  for (std::size_t i = 0; i < entry_template.size();) {
    const std::string_view rest = entry_template.substr(i);
    if (rest.starts_with(kExecPlaceholder)) {
      out += *exec;
      i += kExecPlaceholder.size();
    } else if (rest.starts_with(kMimeTypesPlaceholder)) {
      out += types;
      i += kMimeTypesPlaceholder.size();
    } else {
      out += entry_template[i++];
    }
  }
  return out;
}

std::optional<std::string> entry_program(std::string_view entry) {
  std::optional<std::string> group;
  for (const auto& line : lines_of(entry)) {
    const auto parsed = parse_line(line.text);
    if (parsed.kind == LineKind::Group) {
      // Only the first group is the entry; later ones are its actions.
      if (group) return std::nullopt;
      group = std::string(parsed.name);
    } else if (parsed.kind == LineKind::Key && group == "Desktop Entry" && parsed.name == "Exec") {
      const auto argument = first_argument(unescape_value(parsed.value));
      if (!argument) return std::nullopt;
      return undouble_percent(*argument);
    }
  }
  return std::nullopt;
}

EntryAction decide_entry(const std::optional<std::string>& existing,
                         const std::function<bool(const std::filesystem::path&)>& exists) {
  if (!existing) return EntryAction::Write;
  const auto program = entry_program(*existing);
  if (!program || program->empty()) return EntryAction::Keep;
  const std::filesystem::path path(*program);
  if (!path.is_absolute()) return EntryAction::Keep;
  return exists(path) ? EntryAction::Keep : EntryAction::Write;
}

}  // namespace platform::desktop
