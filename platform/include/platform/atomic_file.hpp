#pragma once
// Replaces a file so that a reader sees either the old bytes or the new ones, never a mix.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The mode of a file written over one that is there.
enum class OnReplace {
  UseMode,   // `mode` (less the umask), as for a new file: the program's own files, whose mode it sets
  KeepMode,  // the old file's permission bits, exactly: a file of the user's, who may have narrowed them
};

// Writes `bytes` to a fresh temporary file beside `target`, flushes it to disk, renames it over
// `target` and syncs the folder, so the new name holds after a power cut (when the folder can be
// opened for reading). A new file gets `mode` (less the umask); one written over another, as
// `on_replace` says. The folder must exist; on any failure the temporary file is gone and `target`
// is as it was.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 mode_t mode = 0600, OnReplace on_replace = OnReplace::UseMode);

}  // namespace platform
