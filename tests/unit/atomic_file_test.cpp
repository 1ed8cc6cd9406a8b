// Replacing a file through a temporary one: the new bytes land whole, failures leave no temporary
// file behind and never touch the old bytes.
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "file_modes.hpp"
#include "scratch_dir.hpp"
#include "scoped_umask.hpp"
#include "syscall_trace.hpp"

namespace {

namespace fs = std::filesystem;
using vemra::testing::read_bytes;
using vemra::testing::ScratchDir;
using vemra::testing::write_bytes;

// Lists entries in directory order, which is unspecified. Callers compare against a single name, a
// count, or a list taken the same way from an unchanged folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, CreatesTheFileWithTheModeAndNothingElse) {
  const ScratchDir dir;
  ASSERT_TRUE(platform::write_file_atomically(dir / "state.json", "{\"a\":1}", 0600));
  EXPECT_EQ(read_bytes(dir / "state.json"), "{\"a\":1}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state.json").c_str(), &st), 0);
  // Masks st_mode to the permission and special bits, so the file-type bits do not enter the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file may remain beside the target.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // 07777 stands for a failed stat; no case expects it, so a missing file fails the comparison.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(AtomicFile, AFileWrittenOverAnotherKeepsItsModeOnlyWhenAsked) {
  using enum platform::OnReplace;
  struct Case {
    const char* name;
    std::optional<mode_t> old_mode;  // nullopt: no file there
    platform::OnReplace on_replace;
    mode_t umask;
    mode_t expected;
  };
  // KeepMode copies the old file's permission bits regardless of the umask, so 0664 survives umask
  // 077. It drops setuid and sticky: 04755|01000 becomes 0755. With no old file, or with UseMode,
  // the given 0644 is reduced by the umask: 0644&~027 is 0640 and 0644&~077 is 0600.
  const std::vector<Case> cases = {
      {"kept: a file narrowed to its owner", 0600, KeepMode, 022, 0600},
      {"kept: a group's file", 0640, KeepMode, 022, 0640},
      {"kept: wider than the umask allows", 0664, KeepMode, 077, 0664},
      {"kept: read-only", 0444, KeepMode, 022, 0444},
      {"kept: setuid and sticky bits are not kept", 04755 | 01000, KeepMode, 022, 0755},
      {"nothing to keep: the given mode less the umask", std::nullopt, KeepMode, 027, 0640},
      {"the given mode over a narrowed file", 0600, UseMode, 022, 0644},
      {"the given mode, less the umask, over a wide file", 0666, UseMode, 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dir;
    const fs::path target = dir / "mimeapps.list";
    if (c.old_mode) {
      write_bytes(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.old_mode), 0);
    }
    // Set after the old file is written and chmodded, so the umask applies only to the write under
    // test.
    const vemra::testing::ScopedUmask mask(c.umask);
    ASSERT_TRUE(platform::write_file_atomically(target, "new", 0644, c.on_replace));
    EXPECT_EQ(read_bytes(target), "new");
    // std::oct prints the actual mode in octal on failure.
    EXPECT_EQ(mode_of(target), c.expected) << std::oct << mode_of(target);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mimeapps.list"});
  }
}

TEST(AtomicFile, ReplacingNeverWritesIntoTheOldFile) {
  const ScratchDir dir;
  write_bytes(dir / "state.json", "old bytes");
  // A second name for the old file: whatever is written in place would show through it.
  fs::create_hard_link(dir / "state.json", dir / "old-link");
  ASSERT_TRUE(platform::write_file_atomically(dir / "state.json", "new", 0600));
  EXPECT_EQ(read_bytes(dir / "state.json"), "new");
  EXPECT_EQ(read_bytes(dir / "old-link"), "old bytes");
  // The target and the link now name different files.
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(AtomicFile, FailuresGiveAnErrorAndLeaveNoTemporaryFile) {
  if (vemra::testing::rerun_held_to_file_modes()) return;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // given the folder holding the target
    const char* target;                            // relative to that folder
  };
  // Each case makes the write fail a different way: a folder at the target name, a missing parent
  // folder, or a read-only folder that holds an old file.
  const std::vector<Case> cases = {
      {"target is a folder", [](const fs::path& d) { fs::create_directory(d / "state.json"); }, "state.json"},
      {"folder missing", [](const fs::path&) {}, "missing/state.json"},
      {"folder not writable",
       [](const fs::path& d) {
         write_bytes(d / "state.json", "old");
         // Owner read and exec only: the folder can be listed and its file read, but no new file
         // can be created in it.
         fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
       },
       "state.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const fs::path folder = scratch / "f";
    fs::create_directory(folder);
    // The snapshot is taken after prepare, so the comparison sees only what the failed write left
    // behind.
    const auto before = [&] {
      c.prepare(folder);
      return names_in(folder);
    }();
    const auto written = platform::write_file_atomically(folder / c.target, "new", 0600);
    // Restores owner permissions before any check, so the folder can be written and removed again
    // afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_FALSE(written.ok());
    if (!written.ok()) {
      EXPECT_FALSE(written.message().empty());
    }
    EXPECT_EQ(names_in(folder), before);
    // Only the read-only-folder case has a regular state.json, and its old bytes must survive.
    if (fs::is_regular_file(folder / "state.json")) {
      EXPECT_EQ(read_bytes(folder / "state.json"), "old");
    }
  }
}

// No file shows whether data reached the disk, so the order of the calls is read from a trace: the
// new bytes are synced before the rename, and the folder after it, so that the new name holds
// after a power cut.
TEST(AtomicFile, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  // A non-empty traced_folder means this run only performs the write and stops. Otherwise the test
  // prepares a folder, reruns itself under trace and reads the resulting lines.
  if (const fs::path folder = vemra::testing::traced_folder(); !folder.empty()) {
    ASSERT_TRUE(platform::write_file_atomically(folder / "state.json", "new", 0600));
    return;
  }
  const ScratchDir dir;
  write_bytes(dir / "state.json", "old");
  const auto lines = vemra::testing::rerun_traced("fsync,fdatasync,syncfs,/^rename", dir.path());
  ASSERT_FALSE(lines.empty());
  // Descriptors are matched against the canonical folder path; the rename is matched against the
  // path as given.
  const std::string folder = fs::canonical(dir.path()).string();
  using vemra::testing::find_call;
  // The rename names the paths as given, the descriptors show where they lead.
  const long renamed = find_call(lines, {"rename", "\"" + (dir / "state.json").string() + "\")", "= 0"});
  ASSERT_GE(renamed, 0) << ::testing::PrintToString(lines);
  // "sync(" matches both fsync and fdatasync. The descriptor must lead to a file named state.json
  // plus a suffix in the same folder, which is the temporary.
  const long file_synced = find_call(lines, {"sync(", "<" + folder + "/state.json.", ">)", "= 0"});
  EXPECT_GE(file_synced, 0) << ::testing::PrintToString(lines);
  EXPECT_LT(file_synced, renamed) << ::testing::PrintToString(lines);
  // The folder's own fsync must be found, and EXPECT_GT then requires it to come after the rename.
  const long folder_synced = find_call(lines, {"fsync(", "<" + folder + ">)", "= 0"}, renamed);
  EXPECT_GT(folder_synced, renamed) << "the folder was not synced after the rename\n" << ::testing::PrintToString(lines);
  EXPECT_EQ(read_bytes(dir / "state.json"), "new");
}

}  // namespace
