// Storing the status-bar icon: the folder is made private or must be private already; a folder
// another user could read, plant files in, or redirect is refused with nothing written.
#include "tray_icon_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "scratch_dir.hpp"

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

// The file name given to store_tray_icon; on success the returned path is the folder joined with
// this name.
constexpr const char* kName = "io.vemra.desktop-tray-symbolic.svg";
constexpr const char* kIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// A numeric user id different from the test's own, used only for chown. The ownership test skips
// when the change is not permitted.
constexpr uid_t kOtherUser = 65534;

class TrayIconFileTest : public ::testing::Test {
 protected:
  // Reads the whole file in binary mode. Returns an empty string when the file cannot be opened.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // lstat reports a symlink's own mode, not its target's. Masking with 07777 keeps the sticky,
  // setuid and setgid bits, so 01777 is compared in full.
  static mode_t mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // mkdir's mode is reduced by the umask, but chmod's is not, so the folder ends with exactly the
  // requested mode.
  static void make_folder(const fs::path& dir, mode_t mode) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    ASSERT_EQ(chmod(dir.c_str(), mode), 0) << dir;
  }

  vemra::testing::ScratchDir scratch_;
  fs::path root_ = scratch_.path();
};

TEST_F(TrayIconFileTest, WritesIntoAPrivateFolder) {
  struct Case {
    const char* name;
    fs::path folder;  // under root_
    std::function<void(const fs::path&)> prepare;
  };
  // In the last case the older file is longer than kIcon. Reading back exactly kIcon shows its
  // tail was not left behind.
  const std::vector<Case> cases = {
      {"missing folder, created", "tray", [](const fs::path&) {}},
      {"missing parents, created", "a/b/tray", [](const fs::path&) {}},
      {"existing private folder", "tray", [](const fs::path& dir) { make_folder(dir, 0700); }},
      {"earlier copy replaced", "tray",
       [](const fs::path& dir) {
         make_folder(dir, 0700);
         std::ofstream(dir / kName) << "an older, longer icon than the one written now";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / c.folder;
    c.prepare(dir);
    auto stored = store_tray_icon(dir, kName, kIcon);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(*stored, dir / kName);
    EXPECT_EQ(read(dir / kName), kIcon);
    // A folder created or reused by the store ends with mode 0700.
    EXPECT_EQ(mode(dir), 0700u);
    // Removing the first component under root_ (for example "a" for "a/b/tray") lets the next case
    // start with the folder missing.
    fs::remove_all(root_ / *c.folder.begin());
  }
}

TEST_F(TrayIconFileTest, RefusesAFolderThatIsNotPrivateAndWritesNothing) {
  const fs::path dir = root_ / "tray";
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    mode_t mode_after;  // the folder's mode, which the refusal must leave as it was
  };
  // Each mode gives group or others at least one bit. The refusal must leave the folder empty and
  // its mode unchanged.
  const std::vector<Case> cases = {
      {"group may read", [&] { make_folder(dir, 0750); }, 0750},
      {"group may write", [&] { make_folder(dir, 0730); }, 0730},
      {"others may enter", [&] { make_folder(dir, 0701); }, 0701},
      {"open to all", [&] { make_folder(dir, 0777); }, 0777},
      {"sticky and world-writable", [&] { make_folder(dir, 01777); }, 01777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto stored = store_tray_icon(dir, kName, kIcon);
    ASSERT_FALSE(stored.ok());
    EXPECT_NE(stored.message().find("not a private folder"), std::string::npos) << stored.message();
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(mode(dir), c.mode_after) << "not repaired either";
    fs::remove_all(dir);
  }

  // A link to a private folder: the write must not follow it, and the target is not touched.
  make_folder(elsewhere, 0700);
  // The link points at a private folder, yet it is refused because the folder path itself is a
  // link. The target stays empty and the link stays in place.
  fs::create_directory_symlink(elsewhere, dir);
  auto through_link = store_tray_icon(dir, kName, kIcon);
  ASSERT_FALSE(through_link.ok());
  EXPECT_NE(through_link.message().find("not a private folder"), std::string::npos) << through_link.message();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(dir));

  // A file where the folder should be.
  fs::remove(dir);
  // A regular file where the folder should be is refused, and its content is left as it was.
  std::ofstream(dir) << "x";
  auto over_file = store_tray_icon(dir, kName, kIcon);
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(read(dir), "x");
}

TEST_F(TrayIconFileTest, RefusesAFolderOwnedByAnotherUser) {
  const fs::path dir = root_ / "tray";
  make_folder(dir, 0700);
  // Giving a folder away needs the privilege to change owners.
  if (chown(dir.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "cannot give a folder to another user";
  auto stored = store_tray_icon(dir, kName, kIcon);
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.message().find("not a private folder"), std::string::npos) << stored.message();
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TrayIconFileTest, RefusesFileNamesThatAreNotOneName) {
  // The names are empty, the folder itself, its parent, or contain a separator. Each is refused
  // before the folder is created, and nothing lands beside it under root_.
  for (const char* name : {"", ".", "..", "../escape.svg", "sub/icon.svg"}) {
    SCOPED_TRACE(name);
    auto stored = store_tray_icon(root_ / "tray", name, kIcon);
    EXPECT_FALSE(stored.ok());
    EXPECT_FALSE(fs::exists(root_ / "tray"));
    EXPECT_FALSE(fs::exists(root_ / "escape.svg"));
  }
}

}  // namespace
}  // namespace platform::gtk
