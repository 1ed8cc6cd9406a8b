#pragma once
// Unpacking a release archive beside the install folder and swapping it in.
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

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

// The file an install writes first into its fresh folder. Only a folder holding it is ever taken
// for a left-over: a folder of the user's that happens to have such a name stays theirs.
inline constexpr const char* kFreshFolderMark = ".vemra-update-folder";

// A fresh folder beside the install folder, marked, and open.
struct FreshFolder {
  std::filesystem::path path;
  UniqueFd root;
};

// Makes "<install_dir>.update-XXXXXX" (mkdtemp) and writes kFreshFolderMark into it before
// anything else. On failure nothing is left; the error is the cause, for "cannot be replaced: ".
[[nodiscard]] Result<FreshFolder> make_fresh_folder(const std::filesystem::path& install_dir);

// Whether the open folder `folder_fd` holds kFreshFolderMark as a regular file (not a link) of
// this user.
[[nodiscard]] bool is_marked(int folder_fd);

// Removes what interrupted installs left beside `install_dir`: entries whose name passes
// is_update_folder_name and that are real folders (not links) of this user on the same file
// system, holding the mark (is_marked). Waits for an install under way in this process; the first
// failure is returned, after the other left-overs were tried.
[[nodiscard]] Result<void> remove_leftovers(const std::filesystem::path& install_dir);

// Whether install_archive could replace `install_dir`, without touching it: the folder is a real
// folder on the file system of the folder above (not a mount point), writable or this user's,
// and a fresh folder can be made beside it (one is made and removed again). Fails with "The
// folder <install_dir> cannot be replaced: " and the cause.
[[nodiscard]] Result<void> check_replaceable(const std::filesystem::path& install_dir);

// Removes the left-overs, unpacks `archive` into a fresh folder (make_fresh_folder) beside
// `install_dir`, checks that it holds bin/vemra as an executable file, syncs it to disk,
// exchanges the two folders atomically, hands the mark over to the old tree (now at the fresh
// name, so it still counts as a left-over should it outlive this process), syncs the folder above
// them and removes the old tree.
// Before the exchange any failure removes the fresh folder and leaves `install_dir` untouched.
[[nodiscard]] Result<void> install_archive(const std::filesystem::path& install_dir, std::string_view archive);

}  // namespace platform::updater
