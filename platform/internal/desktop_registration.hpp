#pragma once
// Making the installed program known to the desktop, so that links of its schemes reach it: what
// the system does by itself on other platforms when it first sees an application.
//
// A prefix of its own (`/opt/vemra`, `~/.local/opt/vemra`) is outside the folders the desktop reads,
// and GIO finds no handler for a scheme without a MIME cache or a default. So at start the program
//  - writes its desktop entry into $XDG_DATA_HOME/applications, naming its own executable, and
//    copies its icons into $XDG_DATA_HOME/icons/hicolor, and
//  - makes that entry the default handler of each of its schemes in $XDG_CONFIG_HOME/mimeapps.list
//    where the user has chosen none and has not removed the association, keeping the file's mode.
// The pure parts (entry text, the decision whether to write it, the mimeapps.list edit) are here
// beside the whole step, so they are tested without a toolkit.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::desktop {

// ---------------------------------------------------------------- the entry

// The Exec line's form of `program`: the path as it is when it holds no character the desktop
// entry format reserves, otherwise quoted and escaped as that format asks. nullopt for a path no
// entry can name (relative, not UTF-8, holding a control character, or a '%', which GIO cannot take).
[[nodiscard]] std::optional<std::string> exec_program(const std::filesystem::path& program);

// "x-scheme-handler/<scheme>;" for each scheme, in order.
[[nodiscard]] std::string mime_types(const std::vector<std::string>& schemes);

// The entry for `executable`: the template with @VEMRA_EXEC@ replaced by exec_program(executable)
// and @VEMRA_MIME_TYPES@ by mime_types(schemes). nullopt when the executable cannot be named.
[[nodiscard]] std::optional<std::string> entry_text(std::string_view entry_template,
                                                    const std::filesystem::path& executable,
                                                    const std::vector<std::string>& schemes);

// The program an entry's Exec line starts (its first argument, unquoted and unescaped), or nullopt
// when the entry has no Exec line in its [Desktop Entry] group.
[[nodiscard]] std::optional<std::string> entry_program(std::string_view entry);

enum class EntryAction {
  Write,  // there is none, or the one there starts a program that is gone
  Keep,   // the one there stays: it starts this executable, or another program that is still there
          // (another copy, a wrapper of the user's), or none at all (a user's entry that hides the
          // application)
};

// Whether to write the entry, given the one there (nullopt: none). `exists` tells whether an
// absolute path names an executable file. A program named without a folder is found through PATH:
// it counts as there.
[[nodiscard]] EntryAction decide_entry(const std::optional<std::string>& existing,
                                       const std::function<bool(const std::filesystem::path&)>& exists);

// ---------------------------------------------------------------- mimeapps.list

// `mimeapps` (nullopt: no file yet) with `desktop_id` made the default handler of `mime_type` in its
// [Default Applications] group; nullopt when it stays as it is because that group already names a
// handler for the type (this one, another, or several), or because the user took `desktop_id` away
// from the type: its list in [Removed Associations], read as GLib reads it (the key's last value;
// items ended by ';', with the format's escapes), holds it. Every other line is kept byte for byte:
// the new line goes after the group's last key (a group that appears twice: its last part), or in
// a new group at the end. An empty value names no handler: the new line follows it, and wins.
[[nodiscard]] std::optional<std::string> with_default_handler(const std::optional<std::string>& mimeapps,
                                                              std::string_view mime_type,
                                                              std::string_view desktop_id);

// ---------------------------------------------------------------- the whole step

struct Registration {
  std::string identifier;            // the entry is <identifier>.desktop, the icons <identifier>.*
  std::vector<std::string> schemes;  // the link schemes
  std::string entry_template;        // packaging's template (@VEMRA_EXEC@, @VEMRA_MIME_TYPES@)
  std::filesystem::path executable;  // the running executable, absolute and without links
  std::filesystem::path data_home;   // $XDG_DATA_HOME
  std::vector<std::filesystem::path> data_dirs;  // $XDG_DATA_DIRS
  std::filesystem::path config_home;             // $XDG_CONFIG_HOME
};

// What register_with_desktop did, for tests and the log.
struct Registered {
  bool installed = false;        // the executable is <prefix>/bin/<name> beside its installed entry
  bool entry_written = false;
  std::vector<std::string> icons_written;  // paths below $XDG_DATA_HOME/icons
  bool defaults_written = false;           // mimeapps.list changed
};

// Registers an installed program; anything else is left alone:
//  - Only an installed executable registers: <prefix>/bin/<name> with the entry that `cmake --install`
//    puts in <prefix>/share/applications. A build tree or a lone copy of the executable does not
//    (a link handler must not point at a build that is rebuilt or removed).
//  - First the defaults, as with_default_handler says. They name the entry, whichever copy it starts.
//  - Then, unless <prefix>/share is one of the data folders the desktop reads ($XDG_DATA_HOME,
//    $XDG_DATA_DIRS), where the installed entry and icons are found already: the entry, as
//    decide_entry says, and the icons of <prefix>/share/icons/hicolor, copied while the entry there
//    starts this executable. So the entry and icons in place show that the defaults are done.
// Files are replaced in one step (atomic_file); a link in place of a file is never written through or
// replaced. Every step runs even when one fails; the error names every failure in one line.
[[nodiscard]] Result<Registered> register_with_desktop(const Registration& facts);

}  // namespace platform::desktop
