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

// Whether `name`, beside the install folder `install_name`, is a fresh folder that an install
// made: the install folder's name, ".update-", then six letters or digits (mkdtemp's suffix).
[[nodiscard]] bool is_update_folder_name(std::string_view name, std::string_view install_name);

// Removes what interrupted installs left beside `install_dir`: entries whose name passes
// is_update_folder_name and that are real folders (not links) of this user on the same file
// system. Waits for an install under way in this process; the first failure is returned, after
// the other left-overs were tried.
[[nodiscard]] Result<void> remove_leftovers(const std::filesystem::path& install_dir);

// Removes the left-overs, unpacks `archive` into a fresh folder "<install_dir>.update-XXXXXX"
// beside `install_dir`, checks that it holds bin/vemra as an executable file, syncs it to disk,
// exchanges the two folders atomically, syncs the folder above them and removes the old tree.
// Before the exchange any failure removes the fresh folder and leaves `install_dir` untouched.
[[nodiscard]] Result<void> install_archive(const std::filesystem::path& install_dir, std::string_view archive);

}  // namespace platform::updater
