#include "install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_EXCHANGE
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // makedev
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/c_handle.hpp"
#include "platform/unique_fd.hpp"

namespace platform::updater {
namespace {

constexpr const char* kUnreadableFolderText = "An old folder could not be read";
constexpr std::string_view kUpdateInfix = ".update-";
constexpr std::size_t kSuffixLength = 6;  // mkdtemp's XXXXXX

using Dir = CHandle<DIR, ::closedir>;

std::string reason(int error) { return std::generic_category().message(error); }

// An install and a removal of left-overs never run at once: the removal would take the fresh
// folder of the install under way for a left-over.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The names in the open folder `fd` (without "." and ".."); nullopt when it cannot be read.
std::optional<std::vector<std::string>> names_in(int fd) {
  UniqueFd listing_fd(::dup(fd));
  if (!listing_fd.valid()) return std::nullopt;
  Dir listing(::fdopendir(listing_fd.get()));
  if (!listing) return std::nullopt;
  (void)listing_fd.release();  // the listing closes it now
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  return names;
}

Result<void> remove_at(int parent, const char* name) {
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return {};
    // Not a folder (or a link to one): the name itself goes.
    if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(parent, name, 0) == 0) return {};
    return fail("An old file could not be removed (errno " + std::to_string(errno) + ")");
  }
  // A read-only folder of the old tree could not lose its entries otherwise.
  (void)::fchmod(folder.get(), 0700);
  // Names first, removal after: removing while reading may skip entries.
  const auto names = names_in(folder.get());
  if (!names) return fail(kUnreadableFolderText);
  for (const auto& child : *names) {
    if (auto removed = remove_at(folder.get(), child.c_str()); !removed) return removed;
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) {
    return fail("An old folder could not be removed (errno " + std::to_string(errno) + ")");
  }
  return {};
}

Result<void> check_executable(int root_fd) {
  struct stat st {};
  if (::fstatat(root_fd, "bin/vemra", &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("The archive holds no bin/vemra");
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("The archive's bin/vemra is not an executable file");
  }
  return {};
}

std::filesystem::path parent_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? "." : path.parent_path();
}

UniqueFd open_folder(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool retry_on_interrupt(int (*call)(int), int fd) {
  int rc;
  do {
    rc = call(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// After the exchange: the mark moves from the installed tree to the old one at the fresh name, so
// that the old tree still counts as a left-over should this process end before removing it. If
// the move fails, the installed tree drops the mark all the same, and an old tree that outlives
// this process is left alone.
void hand_over_mark(int parent_fd, const std::string& install_name, const std::string& fresh_name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const UniqueFd installed(::openat(parent_fd, install_name.c_str(), kFlags));
  if (!installed.valid()) return;
  const UniqueFd old_tree(::openat(parent_fd, fresh_name.c_str(), kFlags));
  if (old_tree.valid() && ::renameat(installed.get(), kFreshFolderMark, old_tree.get(), kFreshFolderMark) == 0) return;
  (void)::unlinkat(installed.get(), kFreshFolderMark, 0);
}

// Why the folder `name` in `parent_fd` cannot take part in the exchange, if it cannot. The
// exchange renames it within the folder above (so it must be a folder of that file system, not a
// mount point, on a writable mount), and the old tree is emptied afterwards (so it must be
// writable, or this user's to make so, as the removal does).
Result<void> check_exchangeable(int parent_fd, const std::string& name) {
  struct statx folder {};
  struct stat parent {};
  if (::statx(parent_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &folder) != 0 ||
      ::fstat(parent_fd, &parent) != 0) {
    const int error = errno;
    return fail("it cannot be read (" + reason(error) + ")");
  }
  if (!S_ISDIR(folder.stx_mode)) return fail("it is not a folder");
  if (::faccessat(parent_fd, name.c_str(), W_OK, 0) != 0) {
    const int error = errno;
    if (error != EACCES || folder.stx_uid != ::geteuid()) return fail("it cannot be written (" + reason(error) + ")");
  }
  const bool mount_root = (folder.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (folder.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (mount_root || ::makedev(folder.stx_dev_major, folder.stx_dev_minor) != parent.st_dev) {
    return fail("it is a mount point, which cannot be exchanged");
  }
  return {};
}

// With install_mutex() held; `parent_fd` is the open folder above the install folder.
Result<void> remove_leftovers_in(int parent_fd, const std::filesystem::path& install_dir) {
  const std::string install_name = install_dir.filename().string();
  struct stat parent_st {};
  if (::fstat(parent_fd, &parent_st) != 0) return fail("The folder above " + install_dir.string() + " cannot be read");
  const auto names = names_in(parent_fd);
  if (!names) return fail("The folder above " + install_dir.string() + " cannot be read");
  Result<void> outcome;
  for (const auto& name : *names) {
    if (!is_update_folder_name(name, install_name)) continue;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only what an install of this user can have made: mkdtemp makes a real folder, owned by
    // the user, on the file system of the folder above, and the install marks it at once.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != parent_st.st_dev) continue;
    const UniqueFd folder(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || !is_marked(folder.get())) continue;
    if (auto removed = remove_at(parent_fd, name.c_str()); !removed && outcome) {
      outcome = fail("The left-over folder " + (parent_of(install_dir) / name).string() +
                     " could not be removed: " + removed.message());
    }
  }
  return outcome;
}

// The start of every reason why the install folder cannot be replaced.
std::string cannot_replace_text(const std::filesystem::path& install_dir) {
  return "The folder " + install_dir.string() + " cannot be replaced: ";
}

// The folder above the install folder, where the exchange happens.
Result<UniqueFd> open_parent_to_replace(const std::filesystem::path& install_dir) {
  UniqueFd parent_fd = open_folder(parent_of(install_dir));
  if (!parent_fd.valid()) {
    const int error = errno;
    return fail(cannot_replace_text(install_dir) + "the folder above it cannot be opened (" + reason(error) + ")");
  }
  return parent_fd;
}

}  // namespace

bool is_update_folder_name(std::string_view name, std::string_view install_name) {
  if (install_name.empty() || !name.starts_with(install_name)) return false;
  name.remove_prefix(install_name.size());
  if (!name.starts_with(kUpdateInfix)) return false;
  name.remove_prefix(kUpdateInfix.size());
  if (name.size() != kSuffixLength) return false;
  for (const char c : name) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

Result<void> remove_tree(const std::filesystem::path& path) {
  UniqueFd parent_fd = open_folder(parent_of(path));
  if (!parent_fd.valid()) return fail("The folder above an old tree could not be opened");
  return remove_at(parent_fd.get(), path.filename().c_str());
}

Result<void> remove_leftovers(const std::filesystem::path& install_dir) {
  const std::lock_guard lock(install_mutex());
  UniqueFd parent_fd = open_folder(parent_of(install_dir));
  if (!parent_fd.valid()) {
    const int error = errno;
    return fail("The folder above " + install_dir.string() + " cannot be opened (" + reason(error) + ")");
  }
  return remove_leftovers_in(parent_fd.get(), install_dir);
}

Result<void> check_replaceable(const std::filesystem::path& install_dir) {
  const std::lock_guard lock(install_mutex());
  const std::string cannot_replace = cannot_replace_text(install_dir);
  auto parent_fd = open_parent_to_replace(install_dir);
  if (!parent_fd) return parent_fd.error();
  if (auto exchangeable = check_exchangeable(parent_fd->get(), install_dir.filename().string()); !exchangeable) {
    return fail(cannot_replace + exchangeable.message());
  }
  // Made as an install makes it, mark included, so that even a crash here leaves only a left-over
  // the next start removes.
  auto probe = make_fresh_folder(install_dir);
  if (!probe) return fail(cannot_replace + probe.message());
  probe->root = UniqueFd();
  if (auto removed = remove_tree(probe->path); !removed) {
    return fail(cannot_replace + "the folder made beside it cannot be removed (" + removed.message() + ")");
  }
  return {};
}

Result<void> install_archive(const std::filesystem::path& install_dir, std::string_view archive) {
  const std::lock_guard lock(install_mutex());
  const std::string cannot_replace = cannot_replace_text(install_dir);
  auto opened = open_parent_to_replace(install_dir);
  if (!opened) return opened.error();
  UniqueFd parent_fd = std::move(*opened);
  // Left-overs in the way do not stop the install; the next start tries them again.
  (void)remove_leftovers_in(parent_fd.get(), install_dir);

  auto made = make_fresh_folder(install_dir);
  if (!made) return fail(cannot_replace + made.message());
  const std::filesystem::path fresh = made->path;
  UniqueFd root = std::move(made->root);
  // Before the exchange, every failure takes the fresh folder away again.
  auto abandon = [&](Error error) -> Result<void> {
    (void)remove_tree(fresh);
    return error;
  };

  if (::fchmod(root.get(), 0755) != 0) {
    return abandon(Error{"The folder for the new version could not be prepared"});
  }
  if (auto unpacked = unpack(root.get(), archive); !unpacked) return abandon(unpacked.error());
  if (auto checked = check_executable(root.get()); !checked) return abandon(checked.error());
  // The new tree reaches the disk before its names are swapped in: after a power cut the
  // installed name must never stand for empty or partly written files. One syncfs covers every
  // file, folder and link of the tree (and the fresh folder's own entry above it).
  if (!retry_on_interrupt(::syncfs, root.get())) {
    const int error = errno;
    return abandon(Error{"The new version could not be written to disk (" + reason(error) + ")"});
  }
  root = UniqueFd();

  const std::string fresh_name = fresh.filename().string();
  const std::string install_name = install_dir.filename().string();
  if (::renameat2(parent_fd.get(), fresh_name.c_str(), parent_fd.get(), install_name.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    return abandon(Error{"The new version could not be put in place of " + install_dir.string() + " (" +
                         reason(error) + ")"});
  }
  hand_over_mark(parent_fd.get(), install_name, fresh_name);
  // The exchange holds after a power cut only once the folder above is synced; until then the
  // old version must stay whole at the fresh name. If that sync fails, the old tree is left for
  // the next start's removal of left-overs.
  if (!retry_on_interrupt(::fsync, parent_fd.get())) return {};
  // The update is in place even when some of the old tree cannot be removed, so a failure here
  // is not the install's failure.
  (void)remove_tree(fresh);
  return {};
}

}  // namespace platform::updater
