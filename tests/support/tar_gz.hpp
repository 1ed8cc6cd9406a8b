/*
 * A TarMember describes one entry by kind, path, a content string and permission bits. The
 * tar_file, tar_folder, tar_symlink and tar_hardlink helpers fill it with their default modes,
 * while Fifo and CharDevice members are written as plain aggregates. make_tar_gz writes the
 * members, in the order given, to a libarchive writer. The writer's write callback appends every
 * output block to one std::string, which make_tar_gz returns once the writer is closed. Failing to
 * open the writer or to write a header throws std::runtime_error.
 */
#pragma once
// Builds gzip-compressed tar archives in memory with libarchive, members exactly as given
// (libarchive's writer keeps "..", absolute paths and odd link targets, which tests need).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vemra::testing {

struct TarMember {
  // Hardlink is written as a regular-file entry that carries a link target, and CharDevice always
  // gets the same fixed device number.
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
  Kind kind = Kind::File;
  std::string path;
  std::string content;  // File: the bytes; Symlink and Hardlink: the target
  // Passed to archive_entry_set_perm, which keeps the entry's type, so only the permission bits
  // count here; the type comes from kind.
  unsigned mode = 0644;
};

inline TarMember tar_file(std::string path, std::string content, unsigned mode = 0644) {
  return {TarMember::Kind::File, std::move(path), std::move(content), mode};
}
inline TarMember tar_folder(std::string path, unsigned mode = 0755) {
  return {TarMember::Kind::Folder, std::move(path), {}, mode};
}
inline TarMember tar_symlink(std::string path, std::string target) {
  // Symlinks always carry mode 0777, whatever their target.
  return {TarMember::Kind::Symlink, std::move(path), std::move(target), 0777};
}
inline TarMember tar_hardlink(std::string path, std::string target) {
  return {TarMember::Kind::Hardlink, std::move(path), std::move(target), 0644};
}

inline std::string make_tar_gz(const std::vector<TarMember>& members) {
  // archive_write_free also closes a writer that is still open, so the writer is released on the
  // throwing paths too.
  struct Deleter {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, Deleter> writer(archive_write_new());
  std::string out;
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // Asks for no padding after the last block, so the output's length follows the data written
  // rather than a whole record size.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // The write callback receives &out as user data, appends each block to it, and reports the whole
  // size as written, so libarchive never sees a short write.
  auto append = [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  // No open or close callbacks are given; the append callback alone gets every byte of output.
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open");
  }
  for (const auto& m : members) {
    // Each member gets a fresh entry, freed at the end of its iteration.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), m.path.c_str());
    archive_entry_set_perm(entry.get(), m.mode);
    switch (m.kind) {
      case TarMember::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(m.content.size()));
        break;
      case TarMember::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarMember::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), m.content.c_str());
        break;
      case TarMember::Kind::Hardlink:
        // No size is set here, so no data follows the header of a hard link.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), m.content.c_str());
        break;
      case TarMember::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case TarMember::Kind::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // Major 1, minor 3 for every CharDevice member.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("write_header");
    // Data goes out only for regular files with bytes; the size set on the entry tells the writer
    // how much to expect, and an empty file needs no data call.
    if (m.kind == TarMember::Kind::File && !m.content.empty()) {
      archive_write_data(writer.get(), m.content.data(), m.content.size());
    }
  }
  // Closing flushes the tar end marker and the rest of the gzip stream into out; until then out
  // holds an incomplete archive.
  archive_write_close(writer.get());
  return out;
}

}  // namespace vemra::testing
