// The scheme's default handler in mimeapps.list, set only where the user has chosen none and has
// not taken the association away (https://specifications.freedesktop.org/mime-apps-spec/).
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_text.hpp"
#include "internal/desktop_registration.hpp"
#include "platform/text.hpp"

namespace platform::desktop {

namespace {

constexpr std::string_view kDefaults = "Default Applications";
constexpr std::string_view kRemoved = "Removed Associations";

// A value read as GLib reads a list of strings: each ';' ends an item (the last needs none), and
// the escapes \s \n \t \r \\ and \; are undone. nullopt where GLib refuses the value: any other
// escape, a '\' at its end, or bytes that are not UTF-8.
std::optional<std::vector<std::string>> string_list(std::string_view value) {
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ';') {
      items.push_back(std::move(item));
      item.clear();
      continue;
    }
    if (value[i] != '\\') {
      item += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': item += ' '; break;
      case 'n': item += '\n'; break;
      case 't': item += '\t'; break;
      case 'r': item += '\r'; break;
      case '\\': item += '\\'; break;
      case ';': item += ';'; break;
      default: return std::nullopt;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// Whether the user took the association of `desktop_id` with `mime_type` away. As GLib reads the
// file, the key's last value counts, in whichever part of the group it is.
// NOTE: GLib refuses a whole file that holds a line of no kind (neither group, key, comment nor
// blank), and GIO then reads none of it. A removal in such a file is still the user's word.
bool association_removed(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id) {
  std::optional<std::string_view> value;
  bool in_removed = false;
  for (const auto& each : lines_of(mimeapps)) {
    const auto parsed = parse_line(each.text);
    if (parsed.kind == LineKind::Group) {
      in_removed = parsed.name == kRemoved;
    } else if (parsed.kind == LineKind::Key && in_removed && parsed.name == mime_type) {
      value = parsed.value;
    }
  }
  if (!value) return false;
  const auto items = string_list(*value);
  return items && std::find(items->begin(), items->end(), desktop_id) != items->end();
}

}  // namespace

std::optional<std::string> with_default_handler(const std::optional<std::string>& mimeapps, std::string_view mime_type,
                                                std::string_view desktop_id) {
  // As GIO writes a default: the one entry, without a list's ';'.
  const std::string line = std::string(mime_type) + "=" + std::string(desktop_id) + "\n";
  const std::string_view text = mimeapps ? std::string_view(*mimeapps) : std::string_view();
  if (association_removed(text, mime_type, desktop_id)) return std::nullopt;

  // Where the new line goes: after the last key of the group's last part, or after its header.
  std::optional<std::size_t> insert_at;
  bool in_defaults = false;
  for (const auto& each : lines_of(text)) {
    const auto parsed = parse_line(each.text);
    if (parsed.kind == LineKind::Group) {
      in_defaults = parsed.name == kDefaults;
      if (in_defaults) insert_at = each.end;
    } else if (parsed.kind == LineKind::Key && in_defaults) {
      // Any handler named for the type is a choice that stays, ours included.
      if (parsed.name == mime_type && !parsed.value.empty()) return std::nullopt;
      insert_at = each.end;
    }
  }

  std::string out(text);
  if (insert_at) {
    // A last line without its line feed gets one before ours.
    std::string added = *insert_at == text.size() && !text.empty() && text.back() != '\n' ? "\n" + line : line;
    out.insert(*insert_at, added);
    return out;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
  out += "[" + std::string(kDefaults) + "]\n" + line;
  return out;
}

}  // namespace platform::desktop
