#include "tray_icon_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_name.hpp"
#include "platform/unique_fd.hpp"
#include "private_folder.hpp"

namespace platform::gtk {

Result<std::filesystem::path> store_tray_icon(const std::filesystem::path& dir, const std::string& file_name,
                                              std::string_view bytes) {
  if (!is_plain_name(file_name)) {
    return fail("The status-bar icon has an invalid file name");
  }
  if (auto made = make_private_folder(dir); !made) {
    return fail("The status-bar icon cannot be stored: " + made.message());
  }
  const auto path = dir / file_name;
  const std::string cannot_write = "The status-bar icon cannot be stored: cannot write " + path.string();
  // Only we can enter the folder; O_NOFOLLOW still keeps a link left in it from redirecting the write.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(cannot_write);
  std::size_t done = 0;
  bool written = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A late write error can show up only at the close.
  if (!fd.reset()) written = false;
  if (!written) return fail(cannot_write);
  return path;
}

}  // namespace platform::gtk
