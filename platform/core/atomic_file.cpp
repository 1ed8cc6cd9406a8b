#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>

#include "platform/unique_fd.hpp"

namespace platform {
namespace {

constexpr int kNameAttempts = 100;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// O_EXCL with a random suffix, so that the temporary file is ours alone and the umask applies as
// it would to any file the program creates.
UniqueFd create_temp(const std::filesystem::path& target, mode_t mode, std::string& name) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::minstd_rand next(seed());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = target.string() + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[next() % kLetters.size()];
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

constexpr mode_t kPermissionBits = 0777;

// The permission bits of the file at `target` (through a link), nullopt when there is none; an
// error when whether there is one cannot be told.
Result<std::optional<mode_t>> old_mode(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return std::optional<mode_t>(st.st_mode & kPermissionBits);
  if (errno == ENOENT) return std::optional<mode_t>();
  return fail("no mode");
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                                   OnReplace on_replace) {
  const auto failed = [&target] { return Error{"Could not write " + target.string()}; };
  std::optional<mode_t> kept;
  if (on_replace == OnReplace::KeepMode) {
    auto old = old_mode(target);
    if (!old) return failed();
    kept = *old;
  }
  std::string temp;
  // A mode to keep is set exactly (the umask does not apply) on the temporary file once it is
  // ours, before a byte is in it.
  UniqueFd fd = create_temp(target, kept ? 0600 : mode, temp);
  if (!fd.valid()) return failed();
  const bool written = (!kept || ::fchmod(fd.get(), *kept) == 0) && write_all(fd.get(), bytes) && sync(fd.get()) &&
                       fd.reset();
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    fd.reset();
    ::unlink(temp.c_str());
    return failed();
  }
  // The rename survives a power cut only once the folder holding the name is on disk. The new
  // bytes are in place either way, so a folder that cannot be opened or synced is no failure.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) (void)sync(folder_fd.get());
  return {};
}

}  // namespace platform
