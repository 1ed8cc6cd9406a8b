#pragma once
// Replaces a file so that a reader sees either the old bytes or the new ones, never a mix.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Writes `bytes` to a fresh temporary file beside `target`, flushes it to disk, renames it over
// `target` and syncs the folder, so the new name holds after a power cut (when the folder can be
// opened for reading). The temporary file is created with `mode` (less the umask). The folder
// must exist; on any failure the temporary file is gone and `target` is as it was.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 mode_t mode = 0600);

}  // namespace platform
