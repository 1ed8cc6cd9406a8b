#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace platform {

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto unreadable = [&path] { return fail("Could not read " + path.string()); };
  // O_NONBLOCK: a FIFO in place of the file must not hang the caller on open or read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unreadable();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unreadable();
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes) return unreadable();

  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while we read it.
    if (bytes.size() > max_bytes) return unreadable();
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace platform
