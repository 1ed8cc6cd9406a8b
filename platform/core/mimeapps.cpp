// The scheme's default handler in mimeapps.list, set only where the user has chosen none
// (https://specifications.freedesktop.org/mime-apps-spec/).
#include <cstddef>
#include <string>

#include "desktop_text.hpp"
#include "internal/desktop_registration.hpp"

namespace platform::desktop {

namespace {

constexpr std::string_view kDefaults = "Default Applications";

}  // namespace

std::optional<std::string> with_default_handler(const std::optional<std::string>& mimeapps, std::string_view mime_type,
                                                std::string_view desktop_id) {
  // As GIO writes a default: the one entry, without a list's ';'.
  const std::string line = std::string(mime_type) + "=" + std::string(desktop_id) + "\n";
  const std::string_view text = mimeapps ? std::string_view(*mimeapps) : std::string_view();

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
