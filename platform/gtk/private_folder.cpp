/*
 * Makes per-user folders: make_private_folder creates a folder with mode 0700, then lets
 * is_private_folder refuse links, other owners and any group or other permission bits.
 */
#include "private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::gtk {

bool is_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link fails S_ISDIR instead of being followed to its
  // target.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

Result<void> make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + dir.string());
  if (!is_private_folder(dir)) return fail(dir.string() + " is not a private folder");
  return {};
}

}  // namespace platform::gtk
