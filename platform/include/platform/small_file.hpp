#pragma once
// Reading a small file of the user's (settings, desktop lists) without being stalled or fooled by
// what may stand in its place.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// The whole file at `path` (links followed). nullopt when nothing is there (ENOENT, including a
// dangling link); an error when something is there that cannot be read as a regular file of at
// most `max_bytes` (a folder, a FIFO or device, no permission, too large). Never blocks on a FIFO.
[[nodiscard]] Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                                 std::size_t max_bytes);

}  // namespace platform
