// Unpacking with libarchive's reader and our own *at() calls: every file is created relative to a
// directory descriptor inside the fresh folder, and no path component is ever followed through a
// symbolic link, so nothing in the archive can place a file outside the folder. (libarchive's own
// disk writer resolves paths against the process's working directory, which threads share.)
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install.hpp"
#include "platform/c_handle.hpp"
#include "platform/unique_fd.hpp"

namespace platform::updater {
namespace {

constexpr const char* kDamagedText = "The archive is damaged";

// Deeper trees are not application installs; the cap also bounds the descriptors that a later
// removal holds open at once.
constexpr std::size_t kMaxDepth = 128;

using Reader = CHandle<archive, archive_read_free>;

using Parts = std::vector<std::string>;

// A member's path split into components; "." and empty components are dropped. nullopt for an
// absolute path, a ".." component or a tree too deep.
std::optional<Parts> split_member_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  Parts parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.size() > kMaxDepth) return std::nullopt;
  return parts;
}

// A symbolic link's target stays inside the tree when it is relative and its ".." components
// all come first, no more of them than the link's folder is deep. Folders on the way are real
// folders (never followed links), so those ".." steps climb exactly as counted; the rest only
// descends, through names that are files, folders or links held to the same rule.
bool link_target_stays_inside(std::string_view target, std::size_t link_folder_depth) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t ups = 0;
  bool descending = false;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descending || ++ups > link_folder_depth) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

Error system_error(const std::string& what) { return Error{what + " (errno " + std::to_string(errno) + ")"}; }

// Opens the folder named by `parts` under `root_fd`, one real folder at a time; with `create`,
// missing folders are made (0755).
Result<UniqueFd> open_folder(int root_fd, const Parts& parts, std::size_t count, bool create) {
  UniqueFd current(::dup(root_fd));
  if (!current.valid()) return system_error("The unpack folder could not be opened");
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(current.get(), name, kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) {
        return system_error("A folder of the archive could not be made");
      }
      fd = ::openat(current.get(), name, kFlags);
    }
    if (fd < 0) return system_error("A path of the archive does not lead through folders");
    current = UniqueFd(fd);
  }
  return current;
}

mode_t permissions_of(archive_entry* entry) { return archive_entry_perm(entry) & 0777; }

Result<void> make_folder(int parent, const std::string& name, archive_entry* entry) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error("A folder of the archive could not be made");
  }
  // An existing name is fine only as a real folder (made earlier for a path beneath it).
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return system_error("A folder of the archive clashes with another member");
  // The owner keeps full rights so the tree can be filled and later removed.
  if (::fchmod(folder.get(), permissions_of(entry) | 0700) != 0) {
    return system_error("A folder's permissions could not be set");
  }
  return {};
}

Result<void> write_file(archive* reader, int parent, const std::string& name, archive_entry* entry) {
  UniqueFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return system_error("A file of the archive could not be created");
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail(kDamagedText);
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t written = ::pwrite(file.get(), bytes, size, offset);
      if (written < 0) {
        if (errno == EINTR) continue;
        return system_error("A file of the archive could not be written");
      }
      bytes += written;
      size -= static_cast<std::size_t>(written);
      offset += written;
    }
  }
  // A sparse file may end in a hole that no block covers.
  if (archive_entry_size_is_set(entry) && ::ftruncate(file.get(), archive_entry_size(entry)) != 0) {
    return system_error("A file of the archive could not be sized");
  }
  if (::fchmod(file.get(), permissions_of(entry)) != 0) return system_error("A file's permissions could not be set");
  return {};
}

Result<void> make_hard_link(int root_fd, int parent, const std::string& name, const char* target) {
  auto target_parts = target ? split_member_path(target) : std::nullopt;
  if (!target_parts || target_parts->empty()) return fail("The archive holds a hard link outside itself");
  auto target_folder = open_folder(root_fd, *target_parts, target_parts->size() - 1, false);
  if (!target_folder) return fail("The archive holds a hard link to nothing it unpacked");
  struct stat st {};
  const char* target_name = target_parts->back().c_str();
  if (::fstatat(target_folder->get(), target_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return fail("The archive holds a hard link to something other than a file it unpacked");
  }
  if (::linkat(target_folder->get(), target_name, parent, name.c_str(), 0) != 0) {
    return system_error("A hard link of the archive could not be made");
  }
  return {};
}

Result<void> make_symbolic_link(int parent, const std::string& name, const char* target, std::size_t depth) {
  if (!target || !link_target_stays_inside(target, depth)) {
    return fail("The archive holds a symbolic link that leads outside it");
  }
  if (::symlinkat(target, parent, name.c_str()) != 0) return system_error("A symbolic link could not be made");
  return {};
}

Result<void> unpack_member(archive* reader, int root_fd, archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  auto parts = path ? split_member_path(path) : std::nullopt;
  if (!parts) return fail("The archive holds a path outside its own folder");
  const mode_t type = archive_entry_filetype(entry);
  const char* hard_link = archive_entry_hardlink(entry);
  if (parts->empty()) {
    // The archive's own top folder ("./"): the fresh folder stands for it.
    if (type == AE_IFDIR && !hard_link) return {};
    return fail("The archive holds a member without a name");
  }
  auto parent = open_folder(root_fd, *parts, parts->size() - 1, true);
  if (!parent) return parent.error();
  const std::string& name = parts->back();
  const std::size_t depth = parts->size() - 1;

  if (hard_link) return make_hard_link(root_fd, parent->get(), name, hard_link);
  switch (type) {
    case AE_IFDIR:
      return make_folder(parent->get(), name, entry);
    case AE_IFREG:
      return write_file(reader, parent->get(), name, entry);
    case AE_IFLNK:
      return make_symbolic_link(parent->get(), name, archive_entry_symlink(entry), depth);
    default:
      return fail("The archive holds a device file, FIFO, socket or other special file");
  }
}

}  // namespace

Result<void> unpack(int root_fd, std::string_view archive) {
  Reader reader(archive_read_new());
  if (!reader) return fail("The archive reader could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return fail("The archive is not a gzip-compressed tar archive");
  }
  archive_entry* entry = nullptr;
  std::size_t members = 0;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail(kDamagedText);
    if (auto done = unpack_member(reader.get(), root_fd, entry); !done) return done;
    ++members;
  }
  if (members == 0) return fail("The archive is empty");
  return {};
}

}  // namespace platform::updater
