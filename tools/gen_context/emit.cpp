/*
 * Turns raw bytes into text that compiles as C++. Strings become a sized string_view split across
 * lines with octal escapes, and byte arrays become hex initialisers with sixteen bytes per line.
 */
#include "emit.hpp"

#include <cstdio>

namespace gen_context {
namespace {

// Counted in escaped characters, and checked only after a whole escape is added. A line therefore
// ends between 96 and 99 characters, and no escape is ever cut.
constexpr std::size_t kLineBytes = 96;

bool printable(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?';
}

}  // namespace

std::string string_view_literal(std::string_view bytes) {
  if (bytes.empty()) return "std::string_view{}";
  std::string out = "std::string_view{";
  std::string line;
  auto flush = [&] {
    out += "\n    \"" + line + "\"";
    line.clear();
  };
  for (unsigned char c : bytes) {
    if (printable(c)) {
      line += static_cast<char>(c);
    } else {
      char escape[5];
      // Always three digits, so a digit that follows cannot extend the escape. Five bytes hold the
      // backslash, three digits and the NUL.
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      line += escape;
    }
    if (line.size() >= kLineBytes) flush();
  }
  // out is untouched only if flush never ran, so the whole value escaped to fewer than 96
  // characters. For example, "abc" becomes std::string_view{"abc", 3}.
  if (out == "std::string_view{") {  // short enough for one line
    return out + "\"" + line + "\", " + std::to_string(bytes.size()) + "}";
  }
  if (!line.empty()) flush();
  // The size is the raw byte count, not the escaped length, so embedded NULs stay inside the view.
  out += ",\n    " + std::to_string(bytes.size()) + "}";
  return out;
}

std::string byte_array_initializer(std::span<const std::uint8_t> bytes) {
  std::string out = "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A line break goes before every sixteenth byte. The trailing comma after the last byte is
    // valid in an initialiser, and an empty span gives "{\n}".
    out += i % 16 == 0 ? "\n    " : " ";
    char hex[6];
    std::snprintf(hex, sizeof hex, "0x%02x", bytes[i]);
    out += hex;
    out += ',';
  }
  out += "\n}";
  return out;
}

}  // namespace gen_context
