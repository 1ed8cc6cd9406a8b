// Installing release archives into a scratch install folder, and restarting into it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_modes.hpp"
#include "internal/archive_updater.hpp"
#include "private_mounts.hpp"
#include "scratch_dir.hpp"
#include "syscall_trace.hpp"
#include "tar_gz.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Result;
using vemra::testing::make_tar_gz;
using vemra::testing::read_bytes;
using vemra::testing::ScratchDir;
using vemra::testing::tar_file;
using vemra::testing::tar_folder;
using vemra::testing::tar_hardlink;
using vemra::testing::tar_symlink;
using vemra::testing::TarMember;
using vemra::testing::write_bytes;

// The file an install writes first into its fresh folder, which marks it as the updater's.
constexpr const char* kMark = ".vemra-update-folder";

// Everything a changed install would show: names, types, permissions, bytes, link targets, and
// the install folder's own inode (an exchange gives it another).
std::string snapshot(const fs::path& root) {
  // lstat describes links rather than following them, and the octal mode includes the file type
  // bits. The root's inode is recorded so that a swapped-in folder shows even when its contents
  // match.
  std::ostringstream out;
  struct stat st {};
  ::lstat(root.c_str(), &st);
  out << "root inode " << st.st_ino << " mode " << std::oct << st.st_mode << std::dec << "\n";
  std::vector<fs::path> paths;
  // The iterator does not follow directory symlinks by default, so links out of the tree are
  // listed but not walked. The sort fixes the otherwise unspecified order.
  for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    ::lstat(p.c_str(), &st);
    out << p.lexically_relative(root).string() << " mode " << std::oct << st.st_mode << std::dec;
    // Whole file contents are included; a hard link shows as a second entry with the same bytes.
    if (S_ISREG(st.st_mode)) out << " bytes " << read_bytes(p);
    if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(p).string();
    out << "\n";
  }
  return out.str();
}

// Only direct children. The tests use it to prove nothing was left beside app, such as a fresh
// folder, a mark or an escaped file.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// An accepted tree: executable bin/vemra, relative symlinks that stay inside (share/vemra/program
// climbs two levels, back to the root), and a hard link to an earlier member. Refused cases add to
// it, so only their extra members make them bad.
std::vector<TarMember> good_release() {
  return {
      tar_folder("bin"),
      tar_file("bin/vemra", "#!/bin/sh\necho new\n", 0755),
      tar_folder("share"),
      tar_folder("share/vemra"),
      tar_file("share/vemra/notes.txt", "new notes"),
      tar_symlink("share/vemra/current", "notes.txt"),
      tar_symlink("share/vemra/program", "../../bin/vemra"),
      tar_hardlink("share/vemra/notes-again.txt", "share/vemra/notes.txt"),
  };
}

// An installed version 1.0.0 at `app`.
void make_old_install(const fs::path& app) {
  // The old tree holds share/old and a link that no release has, so a full replacement, not a
  // merge, shows when share/old is gone.
  fs::create_directories(app / "bin");
  fs::create_directories(app / "share" / "old");
  write_bytes(app / "bin" / "vemra", "#!/bin/sh\necho old\n");
  fs::permissions(app / "bin" / "vemra", fs::perms(0755));
  write_bytes(app / "share" / "old" / "data", "old data");
  fs::create_symlink("data", app / "share" / "old" / "link");
}

// No test here calls check(), so the endpoint only needs to pass make_updater. current_version
// matches make_old_install, and link_schemes is what restart() strips from argv.
std::unique_ptr<platform::Updater> updater_for(const fs::path& app, std::vector<std::string> argv = {},
                                               platform::ExitThen exit_then = nullptr) {
  platform::UpdaterSettings settings;
  settings.endpoint = "https://127.0.0.2:9/desktop/latest.json";
  settings.pubkey = read_bytes(VEMRA_SOURCE_DIR "/tests/ca/update.pub");
  settings.current_version = "1.0.0";
  settings.install_dir = app;
  settings.argv = std::move(argv);
  settings.link_schemes = {"vemra-desktop"};
  auto made = platform::make_updater(std::move(settings), std::move(exit_then));
  EXPECT_TRUE(made) << made.message();
  return made ? std::move(*made) : nullptr;
}

// Fixture: every test starts from the old install at scratch/app, with nothing else beside it.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = scratch_ / "app";
    make_old_install(app_);
  }

  std::unique_ptr<platform::Updater> updater(std::vector<std::string> argv = {},
                                             platform::ExitThen exit_then = nullptr) {
    return updater_for(app_, std::move(argv), std::move(exit_then));
  }

  ScratchDir scratch_;
  fs::path app_;
};

TEST_F(Install, GoodArchiveReplacesTheFolder) {
  auto u = updater();
  ASSERT_TRUE(u);
  std::vector<TarMember> members = good_release();
  // A setuid member. Its expected permissions are compared unmasked below, so the set-uid bit must
  // be gone, not just the rwx bits right.
  members.push_back(tar_file("bin/helper", "setuid bit dropped", 04755));
  auto installed = u->install(make_tar_gz(members));
  ASSERT_TRUE(installed) << installed.message();

  EXPECT_EQ(read_bytes(app_ / "bin" / "vemra"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(app_ / "bin" / "vemra").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(app_ / "bin" / "helper").permissions(), fs::perms(0755));
  // The install folder itself ends at 0755, whatever mode the unpack gave the fresh folder.
  EXPECT_EQ(fs::status(app_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(read_bytes(app_ / "share" / "vemra" / "current"), "new notes");
  EXPECT_EQ(fs::read_symlink(app_ / "share" / "vemra" / "program"), "../../bin/vemra");
  // The hard link is kept as a link to the same file, not as a copy.
  EXPECT_TRUE(fs::equivalent(app_ / "share" / "vemra" / "notes.txt", app_ / "share" / "vemra" / "notes-again.txt"));
  EXPECT_FALSE(fs::exists(app_ / "share" / "old"));
  EXPECT_EQ(names_in(app_), (std::set<std::string>{"bin", "share"})) << "the fresh folder's mark stayed in the install";
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"app"}) << "old tree or fresh folder left behind";
}

// An archive made the usual way, with the tar tool ("./" members, GNU format).
TEST_F(Install, ArchiveFromTheTarToolInstalls) {
  const fs::path staging = scratch_ / "staging";
  fs::create_directories(staging / "bin");
  fs::create_directories(staging / "share" / "applications");
  write_bytes(staging / "bin" / "vemra", "tool-made");
  fs::permissions(staging / "bin" / "vemra", fs::perms(0755));
  write_bytes(staging / "share" / "applications" / "vemra.desktop", "[Desktop Entry]\n");
  // Archiving "." makes every member start with "./" and adds a "./" entry for the root itself.
  ASSERT_EQ(vemra::testing::run_program({"tar", "-czf", (scratch_ / "release.tar.gz").string(), "-C", staging.string(), "."}), 0);
  const std::string archive = read_bytes(scratch_ / "release.tar.gz");
  fs::remove_all(staging);
  // Staging and the archive file go, so the final names_in check sees only app.
  fs::remove(scratch_ / "release.tar.gz");

  auto u = updater();
  ASSERT_TRUE(u);
  auto installed = u->install(archive);
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(read_bytes(app_ / "bin" / "vemra"), "tool-made");
  EXPECT_EQ(read_bytes(app_ / "share" / "applications" / "vemra.desktop"), "[Desktop Entry]\n");
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"app"});
}

TEST_F(Install, RefusedArchivesLeaveTheFolderAsItWas) {
  // Appends extra members to the accepted release, so each case is refused for its extras alone.
  auto with = [](std::vector<TarMember> extra) {
    auto members = good_release();
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
  };
  auto without_program = good_release();
  // Drops only the program; the bin folder stays.
  std::erase_if(without_program, [](const TarMember& m) { return m.path == "bin/vemra"; });
  const std::string good = make_tar_gz(good_release());

  struct Case {
    const char* name;
    std::string archive;
  };
  // "symlink up after descending": neither link climbs out by its text, since "here/.." reads as
  // ".". Resolved, though, "here" is the root, so "up" points above it. "file written through a
  // symlink": share/lnk points inside, yet a member under it would be written through the link.
  const std::vector<Case> cases = {
      {"parent component", make_tar_gz(with({tar_file("../escape", "x")}))},
      {"parent component inside", make_tar_gz(with({tar_file("bin/../../escape", "x")}))},
      {"absolute path", make_tar_gz(with({tar_file((scratch_ / "escape").string(), "x")}))},
      {"symlink up and out", make_tar_gz(with({tar_symlink("bin/out", "../../escape")}))},
      {"symlink absolute", make_tar_gz(with({tar_symlink("bin/passwd", "/etc/passwd")}))},
      {"symlink up after descending", make_tar_gz(with({tar_symlink("here", "."), tar_symlink("up", "here/..")}))},
      {"file written through a symlink",
       make_tar_gz(with({tar_symlink("share/lnk", "../bin"), tar_file("share/lnk/extra", "x")}))},
      {"symlink replacing a folder", make_tar_gz(with({tar_symlink("share", "bin")}))},
      {"hard link outside", make_tar_gz(with({tar_hardlink("bin/h", "../escape")}))},
      {"hard link absolute", make_tar_gz(with({tar_hardlink("bin/h", "/etc/passwd")}))},
      {"hard link to nothing", make_tar_gz(with({tar_hardlink("bin/h", "bin/missing")}))},
      {"hard link to a folder", make_tar_gz(with({tar_hardlink("bin/h", "share")}))},
      {"device file", make_tar_gz(with({{TarMember::Kind::CharDevice, "bin/null", "", 0666}}))},
      {"fifo", make_tar_gz(with({{TarMember::Kind::Fifo, "bin/pipe", "", 0644}}))},
      {"repeated file", make_tar_gz(with({tar_file("bin/vemra", "again", 0755)}))},
      {"no bin/vemra", make_tar_gz(without_program)},
      {"bin/vemra not executable",
       make_tar_gz({tar_folder("bin"), tar_file("bin/vemra", "#!/bin/sh\n", 0644)})},
      {"bin/vemra a symlink",
       make_tar_gz({tar_file("program", "#!/bin/sh\n", 0755), tar_folder("bin"), tar_symlink("bin/vemra", "../program")})},
      {"bin/vemra a folder", make_tar_gz({tar_folder("bin"), tar_folder("bin/vemra")})},
      {"empty archive", make_tar_gz({})},
      {"not an archive", "this is not a gzip file"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"nothing", ""},
  };
  // Each case gets its own snapshot and updater, so a refusal is judged against the tree as it
  // stood just before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = snapshot(app_);
    auto u = updater();
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->install(c.archive));
    EXPECT_EQ(snapshot(app_), before);
    // Both "../escape" and the absolute path aim at scratch/escape, so this also catches a member
    // written outside the install.
    EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"app"}) << "fresh folder left, or a file escaped";
  }
}

// What a crash or power cut during an install leaves beside the install folder ("app") goes: a
// real folder of this user named "app.update-" and six letters or digits, as mkdtemp names it,
// holding the mark (a file of this user) that the install writes first. Every other neighbour
// stays, whatever it holds: a folder the user named so ("app.update-backup") is theirs.
TEST_F(Install, LeftoversOfThisInstallGoAndNothingElse) {
  // A folder outside every candidate, reached only through links. Its mark makes a link to it look
  // marked, and a cleanup that followed links would change it.
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere / "inside");
  write_bytes(elsewhere / "inside" / "file", "keep");
  write_bytes(elsewhere / kMark, "a mark reached through a link");
  const auto folder_with_tree = [&](const fs::path& p) {
    fs::create_directories(p / "bin");
    write_bytes(p / "bin" / "vemra", "partial");
    fs::create_directories(p / "share" / "locked");
    write_bytes(p / "share" / "locked" / "file", "x");
    fs::create_directory_symlink(elsewhere, p / "share" / "link-out");
    // A folder without write permission in the old tree, so removing it takes a permission change
    // first. The loop at the end restores owner_all so kept copies can be deleted.
    fs::permissions(p / "share" / "locked", fs::perms(0500));  // a read-only folder of the old tree
  };
  const auto folder = [](const fs::path& p) { fs::create_directory(p); };
  const auto file = [](const fs::path& p) { write_bytes(p, "a file"); };
  const auto link_to_elsewhere = [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); };
  using Make = std::function<void(const fs::path&)>;
  // Wraps a maker so that an empty mark file is written into the folder after it is made.
  const auto marked = [](Make make) -> Make {
    return [make](const fs::path& p) {
      make(p);
      write_bytes(p / kMark, "");
    };
  };
  const auto mark_linked = [&](const fs::path& p) {
    folder_with_tree(p);
    fs::create_symlink(elsewhere / kMark, p / kMark);
  };
  const auto mark_a_folder = [&](const fs::path& p) {
    folder_with_tree(p);
    fs::create_directory(p / kMark);
  };
  struct Case {
    const char* name;
    Make make;
    bool removed;
  };
  // Removed: a six-letter-or-digit suffix with a mark file ("Ab3xZ9", "000000"). Kept: no mark
  // ("backup", "Empty0"), a mark that is a link or a folder, suffixes of five, seven or no
  // characters or with a dot, other prefixes or case, a plain file, and a link.
  std::vector<Case> cases = {
      {"app.update-Ab3xZ9", marked(folder_with_tree), true},
      {"app.update-000000", marked(folder), true},
      {"app.update-backup", folder_with_tree, false},
      {"app.update-Empty0", folder, false},
      {"app.update-LnkMrk", mark_linked, false},
      {"app.update-DirMrk", mark_a_folder, false},
      {"app.update-notes", marked(folder), false},
      {"app.update-abcdefg", marked(folder_with_tree), false},
      {"app.update-abc.ef", marked(folder), false},
      {"app.update-", marked(folder), false},
      {"app.updates-abcdef", marked(folder), false},
      {"app.UPDATE-abcdef", marked(folder), false},
      {"other.update-abcdef", marked(folder_with_tree), false},
      {"xapp.update-abcdef", marked(folder), false},
      {"app.update-fileAB", file, false},
      {"app.update-linkAB", link_to_elsewhere, false},
  };
  // Another user's folder, and a mark of another user's (only root can make them here).
  if (::geteuid() == 0) {
    cases.push_back({"app.update-Other1", [&](const fs::path& p) {
                       marked(folder)(p);
                       EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     false});
    cases.push_back({"app.update-OthMrk", [&](const fs::path& p) {
                       marked(folder)(p);
                       EXPECT_EQ(::chown((p / kMark).c_str(), 65534, 65534), 0);
                     },
                     false});
  }
  // Everything is made first, then kept directories are snapshotted. symlink_status keeps the link
  // case from counting as a directory, and removed ones need no snapshot.
  for (const auto& c : cases) c.make(scratch_ / c.name);
  std::map<std::string, std::string> kept;
  for (const auto& c : cases) {
    if (!c.removed && fs::is_directory(fs::symlink_status(scratch_ / c.name))) kept[c.name] = snapshot(scratch_ / c.name);
  }
  const std::string installed = snapshot(app_);
  const std::string outside = snapshot(elsewhere);

  auto u = updater();
  ASSERT_TRUE(u);
  auto removed = u->remove_leftovers();
  EXPECT_TRUE(removed) << removed.message();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status, so a kept link counts as present and a removed one is truly gone.
    EXPECT_EQ(fs::symlink_status(scratch_ / c.name).type() == fs::file_type::not_found, c.removed);
    if (kept.contains(c.name) && fs::exists(fs::symlink_status(scratch_ / c.name))) {
      // Kept folders must be unchanged, not emptied while their name stays.
      EXPECT_EQ(snapshot(scratch_ / c.name), kept[c.name]) << "changed, not just kept";
    }
  }
  EXPECT_EQ(snapshot(app_), installed);
  // elsewhere unchanged shows that the removal followed neither link-out nor a linked mark.
  EXPECT_EQ(snapshot(elsewhere), outside);
  // The plain file is no directory, so kept holds no snapshot of it; its bytes are checked
  // instead.
  EXPECT_EQ(read_bytes(scratch_ / "app.update-fileAB"), "a file");
  for (const auto& c : cases) {
    // Restores write permission on the locked folders that stayed, so the scratch folder can be
    // deleted.
    if (fs::is_directory(scratch_ / c.name / "share" / "locked")) fs::permissions(scratch_ / c.name / "share" / "locked", fs::perms::owner_all);
  }
}

// A crash during an install (killed at the sync of the unpacked tree, just before the exchange)
// leaves its fresh folder, marked as the install made it: the next start removes it, and only it.
TEST(InstallCutShort, TheNextStartRemovesWhatTheKilledInstallLeft) {
  // When traced_folder() names a folder, this is the re-run that rerun_killed_at starts. It
  // installs there and should be killed at syncfs, so reaching the ADD_FAILURE means it never was.
  if (const fs::path folder = vemra::testing::traced_folder(); !folder.empty()) {
    auto u = updater_for(folder / "app");
    ASSERT_TRUE(u);
    (void)u->install(make_tar_gz(good_release()));
    ADD_FAILURE() << "the install ran to its end";
    return;
  }
  const ScratchDir scratch;
  make_old_install(scratch / "app");
  const std::string before = snapshot(scratch / "app");
  vemra::testing::rerun_killed_at("syncfs", scratch.path());

  std::vector<std::string> leftovers;
  for (const auto& name : names_in(scratch.path())) {
    if (name != "app") leftovers.push_back(name);
  }
  // The killed run must leave exactly one neighbour, with the install's prefix.
  ASSERT_EQ(leftovers.size(), 1u) << ::testing::PrintToString(leftovers);
  EXPECT_TRUE(leftovers[0].starts_with("app.update-")) << leftovers[0];
  // The new bin/vemra inside shows the kill came after the unpack, so the folder is the whole
  // unpacked tree.
  EXPECT_EQ(read_bytes(scratch / leftovers[0] / "bin" / "vemra"), "#!/bin/sh\necho new\n") << "killed before the unpack";
  // A user folder matching the prefix but holding no mark, added after the kill; it must survive
  // the cleanup.
  fs::create_directories(scratch / "app.update-backup" / "bin");
  write_bytes(scratch / "app.update-backup" / "bin" / "vemra", "the user's copy");

  auto u = updater_for(scratch / "app");
  ASSERT_TRUE(u);
  auto removed = u->remove_leftovers();
  EXPECT_TRUE(removed) << removed.message();
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"app", "app.update-backup"}));
  EXPECT_EQ(read_bytes(scratch / "app.update-backup" / "bin" / "vemra"), "the user's copy");
  // The exchange never ran, so the old install is untouched.
  EXPECT_EQ(snapshot(scratch / "app"), before);
}

TEST_F(Install, InstallRemovesLeftoversFirst) {
  // A marked leftover with a six-character suffix goes, and "app.update-notes" (five characters,
  // no mark) stays. The install's own fresh folder must not remain either.
  fs::create_directories(scratch_ / "app.update-q7Rt2W" / "bin");
  write_bytes(scratch_ / "app.update-q7Rt2W" / kMark, "");
  write_bytes(scratch_ / "app.update-q7Rt2W" / "bin" / "vemra", "cut short");
  fs::create_directory(scratch_ / "app.update-notes");
  auto u = updater();
  ASSERT_TRUE(u);
  auto installed = u->install(make_tar_gz(good_release()));
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(names_in(scratch_.path()), (std::set<std::string>{"app", "app.update-notes"}));
}

// The check an install's download waits for: refused where the folder above takes no new folder,
// or the install folder is another user's (the old tree could not be emptied); a read-only
// install folder of the user's own is no obstacle (the removal makes it writable), and there the
// install goes through. Held to the permission bits; the check leaves nothing beside the folder.
TEST_F(Install, ReplaceableCheckFollowsThePermissionBits) {
  // When this returns true the cases are not run in this process, so the test ends here.
  if (vemra::testing::rerun_held_to_file_modes()) return;
  struct Case {
    const char* name;
    std::function<void()> make, undo;
    std::string cause;  // empty: replaceable
  };
  // Returns a closure, so make and undo can change modes around each check.
  const auto set_mode = [](const fs::path& p, unsigned mode) {
    return [p, mode] { fs::permissions(p, fs::perms(mode)); };
  };
  std::vector<Case> cases = {
      {"writable folders", [] {}, [] {}, ""},
      {"folder above read-only", set_mode(scratch_.path(), 0555), set_mode(scratch_.path(), 0700),
       "no folder can be made beside it (Permission denied)"},
      {"install folder read-only, the user's", set_mode(app_, 0555), set_mode(app_, 0755), ""},
  };
  if (::geteuid() == 0) {  // only root can give the folder away
    // Only a user whose uid is 0 reaches this, so owner(0) hands the folder back in the undo.
    const auto owner = [this](uid_t uid) { return [this, uid] { ASSERT_EQ(::chown(app_.c_str(), uid, uid), 0); }; };
    cases.push_back({"install folder another user's", owner(65534), owner(0), "it cannot be written (Permission denied)"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = updater();
    ASSERT_TRUE(u);
    c.make();
    auto checked = u->check_replaceable();
    // Taken right after the check, before any install, so it shows the check itself left nothing
    // beside app.
    const auto beside = names_in(scratch_.path());
    Result<void> installed;
    if (checked) installed = u->install(make_tar_gz(good_release()));
    // Undone before the assertions: the ASSERT_FALSE below returns early, and the modes must be
    // restored even then.
    c.undo();
    EXPECT_EQ(beside, std::set<std::string>{"app"});
    if (c.cause.empty()) {
      EXPECT_TRUE(checked) << checked.message();
      EXPECT_TRUE(installed) << installed.message();
      EXPECT_EQ(read_bytes(app_ / "bin" / "vemra"), "#!/bin/sh\necho new\n");
      // A successful install replaced the tree, so the old install is made again for the next
      // case.
      fs::remove_all(app_);
      make_old_install(app_);
    } else {
      ASSERT_FALSE(checked);
      // The message gives the folder, then the cause, with the system's error text in parentheses.
      EXPECT_EQ(checked.message(), "The folder " + app_.string() + " cannot be replaced: " + c.cause);
    }
  }
}

// Mount points in a mount namespace of the test's own: a read-only bind mount over the install
// folder, and a writable one (a mount point cannot be renamed). The check refuses both, as the
// install itself would fail there, and leaves the folder and its neighbours as they were.
TEST_F(Install, ReplaceableCheckRefusesMountPoints) {
  if (vemra::testing::rerun_with_private_mounts()) return;
  struct Case {
    const char* name;
    bool read_only;
    std::string cause;
  };
  const Case cases[] = {
      {"read-only install folder", true, "it cannot be written (Read-only file system)"},
      {"install folder a mount point", false, "it is a mount point, which cannot be exchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = snapshot(app_);
    // Binding app onto itself makes it a mount point without changing its contents.
    ASSERT_EQ(::mount(app_.c_str(), app_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    if (c.read_only) {
      // A bind mount is made read-only by remounting it.
      ASSERT_EQ(::mount(nullptr, app_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    }
    auto u = updater();
    // A missing updater still yields a failed check, so the unmount below runs before any
    // assertion.
    auto checked = u ? u->check_replaceable() : Result<void>(platform::fail("no updater"));
    const auto beside = names_in(scratch_.path());
    // The install is tried despite the refusal, to show it would fail at this folder as well.
    auto installed = u ? u->install(make_tar_gz(good_release())) : Result<void>();
    // Detached before the assertions, so an ASSERT that fails does not leave app mounted.
    EXPECT_EQ(::umount2(app_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.message(), "The folder " + app_.string() + " cannot be replaced: " + c.cause);
    EXPECT_EQ(beside, std::set<std::string>{"app"});
    EXPECT_FALSE(installed) << "the check refused a folder the install could replace";
    EXPECT_EQ(snapshot(app_), before);
    EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"app"});
  }
}

// No file shows whether data reached the disk, so the order of the calls is read from a trace:
// the unpacked tree is synced before the exchange, the folder above after it, and only then does
// the old tree go (a power cut before that sync may undo the exchange; the old tree must be whole).
TEST(InstallSyncs, TreeBeforeTheExchangeAndTheFolderAboveAfterIt) {
  // The re-run that rerun_traced starts takes this branch: the install must complete there for the
  // trace to hold an exchange.
  if (const fs::path folder = vemra::testing::traced_folder(); !folder.empty()) {
    auto u = updater_for(folder / "app");
    ASSERT_TRUE(u);
    auto installed = u->install(make_tar_gz(good_release()));
    ASSERT_TRUE(installed) << installed.message();
    return;
  }
  const ScratchDir scratch;
  make_old_install(scratch / "app");
  // Only sync calls, calls whose names start with rename, and unlinkat are traced.
  const auto lines = vemra::testing::rerun_traced("fsync,fdatasync,syncfs,/^rename,unlinkat", scratch.path());
  ASSERT_FALSE(lines.empty());
  // The trace shows descriptors by path, which is matched against the canonical form of the
  // scratch folder.
  const std::string above = fs::canonical(scratch.path()).string();
  using vemra::testing::find_call;
  // find_call gives the index of the first line holding every piece, or a negative value when none
  // does. Here that is the successful RENAME_EXCHANGE on "app".
  const long exchanged = find_call(lines, {"renameat2(", "\"app\"", "RENAME_EXCHANGE)", "= 0"});
  ASSERT_GE(exchanged, 0) << ::testing::PrintToString(lines);
  // A successful syncfs on a descriptor inside the fresh folder.
  const long tree_synced = find_call(lines, {"syncfs(", "<" + above + "/app.update-", ">)", "= 0"});
  EXPECT_GE(tree_synced, 0) << "the unpacked tree was not synced\n" << ::testing::PrintToString(lines);
  EXPECT_LT(tree_synced, exchanged) << ::testing::PrintToString(lines);
  // The search starts at the exchange, so only an fsync of the folder above after it counts.
  const long above_synced = find_call(lines, {"fsync(", "<" + above + ">)", "= 0"}, exchanged);
  EXPECT_GT(above_synced, exchanged) << "the folder above was not synced after the exchange\n"
                                     << ::testing::PrintToString(lines);
  // The first unlinkat after the exchange must come after the folder-above sync: until the
  // exchange is durable, the old tree must be whole.
  const long old_tree_removed = find_call(lines, {"unlinkat("}, exchanged);
  EXPECT_GT(old_tree_removed, above_synced) << ::testing::PrintToString(lines);
  EXPECT_EQ(read_bytes(scratch / "app" / "bin" / "vemra"), "#!/bin/sh\necho new\n");
}

TEST(UpdaterSettings, RefusedWhenTheyCannotMakeAnUpdater) {
  ScratchDir scratch;
  fs::create_directories(scratch / "app" / "bin");
  const std::string key = read_bytes(VEMRA_SOURCE_DIR "/tests/ca/update.pub");
  // Each call gives a fresh set of valid settings.
  auto settings = [&] {
    platform::UpdaterSettings s;
    s.endpoint = "https://127.0.0.4:47443/desktop/latest.json";
    s.pubkey = key;
    s.current_version = "1.0.0";
    s.install_dir = scratch / "app";
    return s;
  };
  // The baseline is accepted, so each case below fails only for the one field it changes.
  ASSERT_TRUE(platform::make_updater(settings(), nullptr));

  struct Case {
    const char* name;
    platform::UpdaterSettings settings;
  };
  std::vector<Case> cases;
  cases.push_back({"plain http endpoint", settings()});
  cases.back().settings.endpoint = "http://127.0.0.4/desktop/latest.json";
  cases.push_back({"no endpoint", settings()});
  cases.back().settings.endpoint = "";
  cases.push_back({"key not minisign", settings()});
  cases.back().settings.pubkey = "not a key";
  cases.push_back({"version not semver", settings()});
  // "1.0" has no patch number.
  cases.back().settings.current_version = "1.0";
  cases.push_back({"install folder missing", settings()});
  cases.back().settings.install_dir = scratch / "nowhere";
  // This test program is not <install>/bin/vemra, so its location gives no install folder.
  cases.push_back({"running program not bin/vemra", settings()});
  // An empty install_dir makes make_updater take the install folder from the running program's
  // location.
  cases.back().settings.install_dir.clear();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::make_updater(std::move(c.settings), nullptr));
  }
}

TEST(UpdaterSettings, InstallFolderOfAnExecutable) {
  struct Case {
    const char* executable;
    const char* home;
    const char* install;  // nullptr: refused
  };
  // Accepted: <folder>/bin/vemra, with ".." resolved. Refused: a folder that comes out as /usr,
  // /usr/local, / or the home itself (trailing slash or not), ~/.local, any other layout or name,
  // and a relative path. An empty home does not block /home/u/apps/vemra.
  const std::vector<Case> cases = {
      {"/opt/vemra/bin/vemra", "/home/u", "/opt/vemra"},
      {"/home/u/apps/vemra/bin/vemra", "/home/u", "/home/u/apps/vemra"},
      {"/home/u/apps/vemra/bin/vemra", "", "/home/u/apps/vemra"},
      {"/opt/vemra/bin/../bin/vemra", "/home/u", "/opt/vemra"},
      {"/usr/bin/vemra", "/home/u", nullptr},
      {"/usr/local/bin/vemra", "/home/u", nullptr},
      {"/bin/vemra", "/home/u", nullptr},
      {"/home/u/bin/vemra", "/home/u", nullptr},
      {"/home/u/bin/vemra", "/home/u/", nullptr},
      {"/home/u/.local/bin/vemra", "/home/u", nullptr},
      {"/opt/vemra/vemra", "/home/u", nullptr},
      {"/opt/vemra/bin/vemra-old", "/home/u", nullptr},
      {"/work/build/test/vemra", "/home/u", nullptr},
      {"opt/vemra/bin/vemra", "/home/u", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto found = platform::install_dir_for(c.executable, c.home);
    if (c.install) {
      ASSERT_TRUE(found) << found.message();
      EXPECT_EQ(*found, fs::path(c.install));
    } else {
      EXPECT_FALSE(found);
    }
  }
}

// restart() replaces the process, so it runs in a child; the "new version" is a script that
// writes down what it was started with.
TEST_F(Install, RestartExecsTheInstalledProgramWithoutLinks) {
  const fs::path report = scratch_ / "report";
  const fs::path hook_mark = scratch_ / "hook-ran";
  // The script writes each argument on its own line, and a line "leaked-descriptor" if descriptor
  // 37 is still open in it.
  write_bytes(app_ / "bin" / "vemra",
              "#!/bin/sh\n"
              "{ printf '%s\\n' \"$@\"; if [ -e /proc/$$/fd/37 ]; then echo leaked-descriptor; fi; } > '" +
                  report.string() + "'\n");
  fs::permissions(app_ / "bin" / "vemra", fs::perms(0755));
  // The application's exit work runs first, then the new executable starts at its end.
  auto u = updater({"/old/place/vemra", "--flag", "vemra-desktop://open?x=1", "VEMRA-DESKTOP:caps", "plain arg"},
                   [&](std::function<platform::Result<void>()> start) {
                     write_bytes(hook_mark, "yes");
                     (void)start();
                     ::_exit(5);  // the exec failed
                   });
  ASSERT_TRUE(u);

  // The child's exit status tells the outcome: 0 from the script, 2 if the set-up failed, 3 if
  // restart returned, 5 if start failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Duplicated to 37 without close-on-exec, the descriptor the script looks for.
    const int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec: restart must not pass it on
    if (fd < 0 || ::dup2(fd, 37) < 0) ::_exit(2);
    (void)u->restart();
    ::_exit(3);  // restart returned
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(hook_mark), "yes");
  // Neither argv[0] nor either link reached the new program, and no leaked-descriptor line was
  // written.
  EXPECT_EQ(read_bytes(report), "--flag\nplain arg\n");
}

TEST_F(Install, RestartFailsWithoutAnExecutableAndLeavesTheHookUncalled) {
  // bin/vemra is no longer executable, so restart must fail before it calls the hook.
  fs::permissions(app_ / "bin" / "vemra", fs::perms(0644));
  bool hook_ran = false;
  auto u = updater({"vemra"}, [&](std::function<platform::Result<void>()>) { hook_ran = true; });
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->restart());
  EXPECT_FALSE(hook_ran);
}

// The hook neither calls start nor exits, so restart gets control back. It reports the failure
// after asking once, and bin/vemra never runs.
TEST_F(Install, RestartFailsWhenTheApplicationDoesNotExitAndStartsNothing) {
  const fs::path report = scratch_ / "report";
  write_bytes(app_ / "bin" / "vemra", "#!/bin/sh\necho started > '" + report.string() + "'\n");
  fs::permissions(app_ / "bin" / "vemra", fs::perms(0755));
  int asked = 0;
  auto u = updater({"vemra"}, [&](std::function<platform::Result<void>()>) { ++asked; });
  ASSERT_TRUE(u);
  auto restarted = u->restart();
  EXPECT_FALSE(restarted);
  EXPECT_EQ(restarted.message(), "The application could not exit for the restart");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(report));
}

}  // namespace
