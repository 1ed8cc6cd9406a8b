#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const auto failed = [&target] { return Error{"Could not write " + target.string()}; };
  std::string temp;
  UniqueFd fd = create_temp(target, mode, temp);
  if (!fd.valid()) return failed();
  const bool written = write_all(fd.get(), bytes) && sync(fd.get()) && fd.reset();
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
