#include "platform/text.hpp"

#include <cstdint>

namespace platform::text {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsisUtf8 = "\xE2\x80\xA6";     // U+2026

// Unicode White_Space property (PropList.txt), all 25 code points.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Byte offset just after the first `count` scalar values of `s` (an ill-formed part counts as one).
std::size_t skip_scalars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < s.size(); ++i) pos += next_scalar(s.substr(pos)).length;
  return pos;
}

}  // namespace

// https://encoding.spec.whatwg.org/#utf-8-decoder
Scalar next_scalar(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // 1. Bytes needed, the first continuation byte's allowed range, and the lead's payload. The
  //    narrowed ranges after E0/ED/F0/F4 rule out overlongs, surrogates and values above U+10FFFF.
  std::size_t needed = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    value = lead & 0x07;
  } else {
    return {U'\uFFFD', 1, false};
  }

  // 2. Continuation bytes. A byte out of range ends the ill-formed part without being consumed:
  //    it may start the next sequence.
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) return {U'\uFFFD', i, false};
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, needed + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Scalar step = next_scalar(bytes.substr(pos));
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::size_t count_scalars(std::string_view valid_utf8) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < valid_utf8.size(); ++count) pos += next_scalar(valid_utf8.substr(pos)).length;
  return count;
}

std::string cut_scalars(std::string_view s, std::size_t max) {
  // Decoding restarted at a step boundary takes the same steps, so repairing the prefix equals
  // taking the prefix of the repaired text.
  return to_valid_utf8(s.substr(0, skip_scalars(s, max)));
}

std::string truncate_with_ellipsis(std::string_view s, std::size_t n) {
  if (n == 0) return {};
  const std::size_t keep = skip_scalars(s, n - 1);
  const std::string_view rest = s.substr(keep);
  if (skip_scalars(rest, 1) == rest.size()) return to_valid_utf8(s);  // at most n scalar values
  std::string out = to_valid_utf8(s.substr(0, keep));
  out.append(kEllipsisUtf8);
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run_start = 0;  // start of the well-formed run not yet copied
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Scalar step = next_scalar(bytes.substr(pos));
    if (!step.valid) {
      out.append(bytes.substr(run_start, pos - run_start));
      out.append(kReplacementUtf8);
      run_start = pos + step.length;
    }
    pos += step.length;
  }
  out.append(bytes.substr(run_start));
  return out;
}

std::string trim_whitespace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Scalar step = next_scalar(s.substr(pos));
    if (!(step.valid && is_white_space(step.value))) {
      if (begin == s.size()) begin = pos;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform::text
