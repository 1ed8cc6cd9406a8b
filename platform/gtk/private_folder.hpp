#pragma once
// Folders only this user can enter, for what other local users must neither read nor plant: the
// single-instance socket and the status-bar icon.
// Toolkit-free: it serves those two parts of this backend alone; apart from the toolkit, its
// tests need no display.
#include <filesystem>

#include "platform/result.hpp"

namespace platform::gtk {

// Owned by this user, no access for group or others, and a folder itself, not a link to one.
[[nodiscard]] bool is_private_folder(const std::filesystem::path& dir);

// Creates `dir` with mode 0700 (and its missing parents as usual) unless it exists, then checks
// that it is private. An existing folder that is not is refused, never repaired: a chmod would
// follow a planted link to another folder.
[[nodiscard]] Result<void> make_private_folder(const std::filesystem::path& dir);

}  // namespace platform::gtk
