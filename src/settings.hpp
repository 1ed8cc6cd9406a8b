#pragma once
// The one user setting, keepInBackground, kept in "settings.json" in the configuration folder.
//
// There is no in-memory copy: the file is read afresh whenever the setting matters. Reading never
// fails: a missing, unreadable or damaged file means keepInBackground is true.
//
// Accepted file contents (white space = space, tab, line feed, carriage return, allowed around
// the value; nothing else may follow it):
//   {"keepInBackground": false, "other": [1, 2]}   the key exactly once, a JSON boolean; other
//                                                  keys are skipped whatever they hold
//   [false]                                        exactly one JSON boolean
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vemra::settings {

struct Settings {
  bool keep_in_background = true;
};

inline constexpr std::string_view kFileName = "settings.json";

// The writer's failure text when the folder cannot be created or the file cannot be written.
inline constexpr std::string_view kSaveFailed = "Could not save settings";

// The settings in `config_dir`; defaults (true) on any fault.
[[nodiscard]] Settings load(const std::filesystem::path& config_dir);

// The file's bytes read as settings; nullopt when they are not one of the accepted forms.
[[nodiscard]] std::optional<Settings> parse(std::string_view bytes);

// The exact bytes written: "{\n  \"keepInBackground\": false\n}" (no final line feed).
[[nodiscard]] std::string serialize(const Settings& settings);

// Creates `config_dir` with any missing parents and replaces the file in one step: the bytes go
// to a temporary file in the same folder which is then renamed over the old one, so a reader
// sees either the old content or the new, never a part.
[[nodiscard]] platform::Result<void> save(const std::filesystem::path& config_dir,
                                          const Settings& settings);

}  // namespace vemra::settings
