#pragma once
// Unpacking a release archive beside the install folder and swapping it in.
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

// Unpacks a (gzip-compressed) tar held in memory under the open directory `root_fd`, creating
// nothing outside it. Refuses absolute paths, ".." components, links whose target is absolute
// or leads outside the tree, hard links to anything but a file already unpacked, device files,
// FIFOs, sockets and repeated entries. Set-user-ID, set-group-ID and sticky bits are dropped.
[[nodiscard]] Result<void> unpack(int root_fd, std::string_view archive);

// Removes `path` and everything under it; never follows a symbolic link.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

// Unpacks `archive` into a fresh folder "<install_dir>.update-XXXXXX" beside `install_dir`,
// checks that it holds bin/vemra as an executable file, exchanges the two folders atomically
// and removes the old tree. Before the exchange any failure removes the fresh folder and
// leaves `install_dir` untouched.
[[nodiscard]] Result<void> install_archive(const std::filesystem::path& install_dir, std::string_view archive);

}  // namespace platform::updater
