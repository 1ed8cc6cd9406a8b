#include "install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_EXCHANGE
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/c_handle.hpp"
#include "platform/unique_fd.hpp"

namespace platform::updater {
namespace {

constexpr const char* kUnreadableFolderText = "An old folder could not be read";

using Dir = CHandle<DIR, ::closedir>;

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
  std::vector<std::string> names;
  {
    const int listing_fd = ::dup(folder.get());
    if (listing_fd < 0) return fail(kUnreadableFolderText);
    Dir listing(::fdopendir(listing_fd));
    if (!listing) {
      ::close(listing_fd);
      return fail(kUnreadableFolderText);
    }
    // Names first, removal after: removing while reading may skip entries.
    while (const dirent* e = ::readdir(listing.get())) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
  }
  for (const auto& child : names) {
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

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return fail("The folder above an old tree could not be opened");
  return remove_at(parent_fd.get(), path.filename().c_str());
}

Result<void> install_archive(const std::filesystem::path& install_dir, std::string_view archive) {
  std::string fresh_template = install_dir.string() + ".update-XXXXXX";
  if (::mkdtemp(fresh_template.data()) == nullptr) {
    return fail("The folder " + install_dir.string() + " cannot be replaced: no folder can be made beside it (" +
                std::generic_category().message(errno) + ")");
  }
  const std::filesystem::path fresh = fresh_template;
  // Before the exchange, every failure takes the fresh folder away again.
  auto abandon = [&](Error error) -> Result<void> {
    (void)remove_tree(fresh);
    return error;
  };

  UniqueFd root(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid() || ::fchmod(root.get(), 0755) != 0) {
    return abandon(Error{"The folder for the new version could not be prepared"});
  }
  if (auto unpacked = unpack(root.get(), archive); !unpacked) return abandon(unpacked.error());
  if (auto checked = check_executable(root.get()); !checked) return abandon(checked.error());
  root = UniqueFd();

  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    return abandon(Error{"The new version could not be put in place of " + install_dir.string() + " (" +
                         std::generic_category().message(errno) + ")"});
  }
  // The old version now sits at the fresh path. The update is in place even when some of it
  // cannot be removed, so a failure here is not the install's failure.
  (void)remove_tree(fresh);
  return {};
}

}  // namespace platform::updater
