// The user's files the program reads to register with the desktop: the bytes read as
// mimeapps.list, as a desktop entry, and (after a '/') as the path of the executable an entry names.
//  - A list that gets our default keeps every byte it had, one piece inserted at a line's start
//    and ending with our line; read again, it needs no default. "\r\n" lines decide as "\n" lines.
//  - An entry's program is what decide_entry asks about, the one path and only when absolute; a
//    program the writer can name reads back the same from the entry it writes.
//  - A path the writer names reads back the same from the entry made from the template.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/desktop_registration.hpp"
#include "url_check.hpp"

namespace {

namespace desktop = platform::desktop;

constexpr std::string_view kType = "x-scheme-handler/vemra-desktop";
constexpr std::string_view kId = "io.vemra.desktop.desktop";
constexpr std::string_view kTemplate =
    "[Desktop Entry]\nType=Application\nName=Vemra\nExec=@VEMRA_EXEC@ %u\nMimeType=@VEMRA_MIME_TYPES@\n";

bool at_line_start(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

void check_list(std::string_view text) {
  const auto after = desktop::with_default_handler(std::string(text), kType, kId);

  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (desktop::with_default_handler(crlf, kType, kId).has_value() != after.has_value()) {
      fuzz::fail("\"\\r\\n\" lines decide otherwise than \"\\n\" lines", text);
    }
  }
  if (!after) return;

  // Some place where the input, split in two, surrounds the inserted piece.
  if (after->size() <= text.size()) fuzz::fail("nothing was added", *after);
  const std::size_t added = after->size() - text.size();
  std::size_t prefix = 0;
  while (prefix < text.size() && (*after)[prefix] == text[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < text.size() && (*after)[after->size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
  if (prefix + suffix < text.size()) fuzz::fail("a byte of the list was changed", *after);
  const std::string ours = std::string(kType) + "=" + std::string(kId) + "\n";
  bool placed = false;
  for (std::size_t at = text.size() - suffix; at <= prefix && !placed; ++at) {
    const std::string_view piece = std::string_view(*after).substr(at, added);
    placed = (at_line_start(text, at) || at == text.size()) && piece.ends_with(ours) &&
             (piece.size() == ours.size() || piece.ends_with("\n" + ours));
  }
  if (!placed) fuzz::fail("the default is not a line of its own inserted at a line's start", *after);
  if (desktop::with_default_handler(*after, kType, kId)) fuzz::fail("the list needs a default again", *after);
}

void check_entry(std::string_view text) {
  const auto program = desktop::entry_program(text);
  std::vector<std::filesystem::path> asked;
  const auto action = desktop::decide_entry(std::string(text), [&](const std::filesystem::path& path) {
    asked.push_back(path);
    return true;
  });
  if (action != desktop::EntryAction::Keep) fuzz::fail("an entry whose program is there is replaced", text);
  const bool absolute = program && std::filesystem::path(*program).is_absolute();
  if (asked.size() != (absolute ? 1u : 0u) || (absolute && asked.front() != *program)) {
    fuzz::fail("decide_entry asked about another path than the entry's program", text);
  }
  if (!program) return;
  const auto exec = desktop::exec_program(*program);
  if (!exec) return;
  const std::string written = "[Desktop Entry]\nExec=" + *exec + " %u\n";
  if (desktop::entry_program(written) != *program) fuzz::fail("a program reads back otherwise", written);
}

void check_path(std::string_view text) {
  const std::string path = "/" + std::string(text);
  const auto exec = desktop::exec_program(path);
  if (!exec) return;
  for (const unsigned char c : *exec) {
    if (c < 0x20 || c == 0x7f) fuzz::fail("a control character in Exec", *exec);
  }
  if (*exec != path && !(exec->size() >= 2 && exec->front() == '"' && exec->back() == '"')) {
    fuzz::fail("a path changed without quotes", *exec);
  }
  const auto entry = desktop::entry_text(kTemplate, path, {"vemra-desktop"});
  if (!entry) fuzz::fail("an Exec form without an entry", path);
  if (desktop::entry_program(*entry) != path) fuzz::fail("the entry starts another program", *entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_list(text);
  check_entry(text);
  check_path(text);
  return 0;
}
