// The fresh folder an install unpacks into, and the mark that tells it (and what it becomes) from
// folders the user made beside the install.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "install.hpp"

namespace platform::updater {
namespace {

// For whoever finds such a folder after a crash.
constexpr std::string_view kMarkText = "Made by the Vemra updater; removed at Vemra's next start.\n";

// The text for an errno value, as the failure messages quote it.
std::string reason(int error) { return std::generic_category().message(error); }

Result<void> write_mark(int folder_fd) {
  // O_EXCL with O_NOFOLLOW creates the mark as a new regular file, never writing through an
  // existing file or link; only the owner may read or write it (0600).
  UniqueFd mark(::openat(folder_fd, kFreshFolderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::string_view rest = kMarkText;
  // Writes until the whole text is out: a short write goes on from where it stopped, EINTR
  // retries, and a zero or failed write ends the loop with text left over.
  while (mark.valid() && !rest.empty()) {
    const ssize_t written = ::write(mark.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!mark.valid() || !rest.empty()) {
    // When the mark could not be created, errno here comes from openat.
    const int error = errno;
    return fail("the folder made beside it cannot be written (" + reason(error) + ")");
  }
  return {};
}

}  // namespace

Result<FreshFolder> make_fresh_folder(const std::filesystem::path& install_dir) {
  std::string name = install_dir.string() + ".update-XXXXXX";
  // mkdtemp fills in the six X's in place, so `name` becomes the new folder's real path.
  if (::mkdtemp(name.data()) == nullptr) {
    const int error = errno;
    return fail("no folder can be made beside it (" + reason(error) + ")");
  }
  FreshFolder fresh{name, UniqueFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  Result<void> marked = fresh.root.valid() ? write_mark(fresh.root.get())
                                           : fail("the folder made beside it cannot be opened (" + reason(errno) + ")");
  if (!marked) {
    // The descriptor is closed before the tree goes, so a failure leaves nothing open.
    fresh.root = UniqueFd();
    (void)remove_tree(fresh.path);
    return marked.error();
  }
  return fresh;
}

bool is_marked(int folder_fd) {
  struct stat st {};
  // The mark counts only as a regular file owned by the effective user; with AT_SYMLINK_NOFOLLOW,
  // a link of that name does not count.
  return ::fstatat(folder_fd, kFreshFolderMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

}  // namespace platform::updater
