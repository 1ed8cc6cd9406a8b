// The installed program makes itself known to the desktop: its entry (and when to write it), the
// schemes' defaults in mimeapps.list (only where the user chose none, every other line kept), and
// the whole step on real folders: what it writes, what it leaves alone, and that it never replaces a
// link or a file it cannot read.
#include "internal/desktop_registration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/plugin_settings.hpp"
#include "scratch_dir.hpp"
#include "scoped_umask.hpp"

namespace {

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
using vemra::testing::read_bytes;
using vemra::testing::ScratchDir;
using vemra::testing::write_bytes;

// kOurLine is kType, "=", kId and a line feed: the exact line with_default_handler is expected to
// add.
constexpr const char* kType = "x-scheme-handler/vemra-desktop";
constexpr const char* kId = "io.vemra.desktop.desktop";
constexpr const char* kOurLine = "x-scheme-handler/vemra-desktop=io.vemra.desktop.desktop\n";

// Reads from the source tree, so the tests use the real entry template and app config rather than
// copies.
std::string source_file(const std::string& relative) { return read_bytes(fs::path(VEMRA_SOURCE_DIR) / relative); }

// The schemes come from the plugins section of the real app config via read_plugin_settings, so
// the entry tests follow whatever schemes the app declares.
std::vector<std::string> configured_schemes() {
  const auto app = nlohmann::ordered_json::parse(source_file("app-config/app.json"));
  return platform::read_plugin_settings(app["plugins"]).link_schemes;
}

// ---------------------------------------------------------------- mimeapps.list

TEST(Mimeapps, TheDefaultIsSetOnlyWhereNoneIsChosen) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: left as it was
  };
  const std::string ours = kOurLine;
  // With no group, the expected output supplies a missing final line feed, adds a blank line and
  // appends a new [Default Applications] group. With the group present, our line goes right after
  // its last non-blank line, ahead of blank lines and of the next group's leading comment ("#
  // next" stays with [Added Associations]). When the group appears twice, its last part receives
  // the line.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "[Default Applications]\n" + ours},
      {"an empty file", "", "[Default Applications]\n" + ours},
      {"no such group",
       "[Added Associations]\ntext/plain=editor.desktop;\n",
       "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n" + ours},
      {"no such group, no last line feed",
       "[Added Associations]\ntext/plain=editor.desktop;",
       "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n" + ours},
      {"the group with other defaults, comments and groups kept",
       "# mine\n[Default Applications]\n# browser\nx-scheme-handler/https=browser.desktop\n\n# next\n"
       "[Added Associations]\nx-scheme-handler/https=browser.desktop;\n",
       "# mine\n[Default Applications]\n# browser\nx-scheme-handler/https=browser.desktop\n" + ours +
           "\n# next\n[Added Associations]\nx-scheme-handler/https=browser.desktop;\n"},
      {"the group's header only", "[Default Applications]\n", "[Default Applications]\n" + ours},
      {"the group's last line without a line feed",
       "[Default Applications]\ntext/html=browser.desktop",
       "[Default Applications]\ntext/html=browser.desktop\n" + ours},
      {"the group twice: its last part",
       "[Default Applications]\na/b=one.desktop\n[Added Associations]\nc/d=two.desktop;\n[Default Applications]\n"
       "e/f=three.desktop\n\n",
       "[Default Applications]\na/b=one.desktop\n[Added Associations]\nc/d=two.desktop;\n[Default Applications]\n"
       "e/f=three.desktop\n" + ours + "\n"},
      {"the type only among added associations, which choose no default",
       "[Added Associations]\nx-scheme-handler/vemra-desktop=other.desktop;\n",
       "[Added Associations]\nx-scheme-handler/vemra-desktop=other.desktop;\n\n[Default Applications]\n" + ours},
      {"an empty value names no handler: ours follows it",
       "[Default Applications]\nx-scheme-handler/vemra-desktop=\nz/z=z.desktop\n",
       "[Default Applications]\nx-scheme-handler/vemra-desktop=\nz/z=z.desktop\n" + ours},
      {"a longer type is another type",
       "[Default Applications]\nx-scheme-handler/vemra-desktop-beta=beta.desktop\n",
       "[Default Applications]\nx-scheme-handler/vemra-desktop-beta=beta.desktop\n" + ours},
      {"another handler chosen", "[Default Applications]\nx-scheme-handler/vemra-desktop=other.desktop\n", std::nullopt},
      {"another handler, spaced and indented",
       "  [Default Applications]  \n  x-scheme-handler/vemra-desktop = other.desktop  \n", std::nullopt},
      {"another handler, CR LF lines",
       "[Default Applications]\r\nx-scheme-handler/vemra-desktop=other.desktop\r\n", std::nullopt},
      {"ours already", "[Default Applications]\n" + ours, std::nullopt},
      {"several handlers",
       "[Default Applications]\nx-scheme-handler/vemra-desktop=other.desktop;io.vemra.desktop.desktop;\n", std::nullopt},
      {"chosen in the group's first part",
       "[Default Applications]\nx-scheme-handler/vemra-desktop=other.desktop\n[Added Associations]\n"
       "[Default Applications]\na/b=c.desktop\n",
       std::nullopt},
  };
  // Only our exact type with a non-empty value counts as a choice. An empty value, a longer type,
  // or the type among added associations all still get our default. Spacing, indentation and CR LF
  // lines do not hide an existing choice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt means the file is to be left untouched, not rewritten with the same text; the
    // Registration tests check this by inode.
    EXPECT_EQ(desktop::with_default_handler(c.before, kType, kId), c.after);
  }
}

// What the desktop reads as the user's removal of our association (each row checked against
// `gio mime` of GLib 2.74): then no default is added. "T" stands for our type, "ours" for our id.
TEST(Mimeapps, NoDefaultIsAddedWhileTheUserHasRemovedTheAssociation) {
  struct Case {
    const char* name;
    std::string list;
    bool removed;
  };
  // Replaces the placeholders "T" and "ours" with kType and kId; for example "T=ours;" becomes
  // "x-scheme-handler/vemra-desktop=io.vemra.desktop.desktop;". Each search resumes after the
  // inserted text, so the replacement is never scanned again.
  const auto text = [](std::string list) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"T", kType}, {"ours", kId}}) {
      for (std::size_t at = list.find(from); at != std::string::npos; at = list.find(from, at + to.size())) {
        list.replace(at, from.size(), to);
      }
    }
    return list;
  };
  const std::string removed = "[Removed Associations]\n";
  // The rows read the value as a list: ';' separates items, a backslash escapes the next
  // character, and items are compared exactly with no trimming. Only the key's last value in the
  // group's last part counts. A value that has a bad escape, a trailing backslash or invalid UTF-8
  // counts as no removal.
  const std::vector<Case> cases = {
      {"ours alone", removed + "T=ours;\n", true},
      {"ours without the last ';'", removed + "T=ours\n", true},
      {"ours among others", removed + "T=other.desktop;ours;third.desktop;\n", true},
      {"ours after an empty item, before a last one without ';'", removed + "T=other.desktop;;ours;x\n", true},
      {"spaced and indented", "  [Removed Associations]  \n\t T \t= \tours;\n", true},
      {"CR LF lines", "[Removed Associations]\r\nT=ours;\r\n", true},
      {"an escaped backslash ends the item before ours", removed + "T=a\\\\;ours;\n", true},
      {"escapes in another item", removed + "T=ours;\\s\\t\\n\\r;\n", true},
      {"the group after other groups, the defaults first",
       "[Default Applications]\nx-scheme-handler/https=browser.desktop\n\n" + removed + "T=ours;\n", true},
      {"the key's last value counts", removed + "T=other.desktop;\nT=ours;\n", true},
      {"the key's last value counts, in the group's last part",
       removed + "T=other.desktop;\n[Added Associations]\n" + removed + "T=ours;\n", true},

      {"another handler removed", removed + "T=other.desktop;\n", false},
      {"a longer id", removed + "T=ours-beta;\n", false},
      {"another case", removed + "T=IO.vemra.desktop.desktop;\n", false},
      {"an escaped ';' joins ours to the item before", removed + "T=a\\;ours;\n", false},
      {"an escaped ';' joins ours to the item after", removed + "T=ours\\;\n", false},
      {"a space before ours is part of the item", removed + "T=other.desktop; ours;\n", false},
      {"a space after ours is part of the item", removed + "T=ours ;\n", false},
      {"a space at the end is part of the value", removed + "T=ours \n", false},
      {"a lone CR at the end is part of the value", removed + "T=ours\r", false},
      {"a value GLib refuses: unknown escape", removed + "T=ours;\\q\n", false},
      {"a value GLib refuses: '\\' at its end", removed + "T=ours;x\\\n", false},
      {"a value GLib refuses: not UTF-8", removed + "T=ours;\xff\n", false},
      {"a later empty value", removed + "T=ours;\nT=\n", false},
      {"a later value in the group's last part",
       removed + "T=ours;\n[Added Associations]\n" + removed + "T=other.desktop;\n", false},
      {"another type", removed + "x-scheme-handler/https=ours;\n", false},
      {"another key's case", removed + "X-scheme-handler/vemra-desktop=ours;\n", false},
      {"a localised key is another key", removed + "T[de]=ours;\n", false},
      {"the group's name in another case", "[removed associations]\nT=ours;\n", false},
      {"ours among the added associations", "[Added Associations]\nT=ours;\n", false},
      {"a comment", removed + "# T=ours;\n", false},
  };
  const std::string ours = kOurLine;
  for (const auto& c : cases) {
    const std::string before = text(c.list);
    SCOPED_TRACE(c.name + std::string(": ") + before);
    const auto after = desktop::with_default_handler(before, kType, kId);
    // A removal leaves the file untouched (nullopt).
    if (c.removed) {
      EXPECT_EQ(after, std::nullopt);
    } else {
      // None of the non-removal lists has a [Default Applications] group. The input must therefore
      // survive as a prefix, with a new group holding our line appended at the end.
      ASSERT_NE(after, std::nullopt);
      EXPECT_TRUE(after->starts_with(before)) << *after;
      EXPECT_TRUE(after->ends_with("[Default Applications]\n" + ours)) << *after;
    }
  }
}

// ---------------------------------------------------------------- the entry

TEST(DesktopEntry, ExecNamesThePathAsGioReadsItAndReadsBackTheSame) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Plain paths stay bare. Any path needing quotes is wrapped in double quotes. Inside the quotes,
  // '$', '`', '"' and '\' get a backslash, and each backslash is then doubled for the key file. So
  // "$" appears in the file as two backslashes and '$', and one backslash appears as four.
  const std::vector<Case> cases = {
      {"/opt/vemra/bin/vemra", "/opt/vemra/bin/vemra"},
      {"/home/someone/.local/opt/vemra/bin/vemra", "/home/someone/.local/opt/vemra/bin/vemra"},
      {"/opt/my apps/bin/vemra", "\"/opt/my apps/bin/vemra\""},
      {"/opt/it's/bin/vemra", "\"/opt/it's/bin/vemra\""},
      {"/opt/$HOME/`x`/bin/vemra", "\"/opt/\\\\$HOME/\\\\`x\\\\`/bin/vemra\""},
      {"/opt/say \"hi\"/bin/vemra", "\"/opt/say \\\\\"hi\\\\\"/bin/vemra\""},
      {"/opt/back\\slash/bin/vemra", "\"/opt/back\\\\\\\\slash/bin/vemra\""},
      {"/opt/a=b;c/bin/vemra", "\"/opt/a=b;c/bin/vemra\""},
      {"/opt/vémra ✓/bin/vemra", "\"/opt/vémra ✓/bin/vemra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop::exec_program(c.path), c.exec);
    const std::string entry = "[Desktop Entry]\nExec=" + std::string(c.exec) + " %u\n";
    // entry_program must undo exec_program: reading the filled Exec line gives back the original
    // path, without the " %u" field code.
    EXPECT_EQ(desktop::entry_program(entry), c.path);
  }
  // A '%' is "%%" in an entry, which GIO drops (it looks for the program before undoing that).
  EXPECT_EQ(desktop::entry_program("[Desktop Entry]\nExec=/opt/100%%/bin/vemra %u\n"), "/opt/100%/bin/vemra");
  // Refused paths: a relative path, control characters (newline, tab, DEL), invalid UTF-8, and a
  // literal '%', even though entry_program reads "%%". entry_text refuses the same paths, so no
  // entry is produced that names a path exec_program cannot express.
  for (const char* path : {"bin/vemra", "/opt/new\nline/vemra", "/opt/tab\there/vemra", "/opt/\x7f/vemra",
                           "/opt/\xff\xfe/vemra", "/opt/100%/bin/vemra"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(desktop::exec_program(path), std::nullopt) << "no entry can name it";
    EXPECT_EQ(desktop::entry_text("Exec=@VEMRA_EXEC@ %u\n", path, {"vemra-desktop"}), std::nullopt);
  }
}

TEST(DesktopEntry, TheTemplateFilledInIsTheInstalledEntryForThisExecutable) {
  // Fills the shipped template with a home-prefix executable and the configured schemes; the
  // expected text pins every key of the installed entry.
  const auto text = desktop::entry_text(source_file("packaging/io.vemra.desktop.desktop.in"),
                                        "/home/someone/.local/opt/vemra/bin/vemra", configured_schemes());
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Vemra\nComment=Vemra for the desktop\n"
            "Exec=/home/someone/.local/opt/vemra/bin/vemra %u\nIcon=io.vemra.desktop\nTerminal=false\n"
            "Categories=Network;Office;\nMimeType=x-scheme-handler/vemra-desktop;\nStartupWMClass=io.vemra.desktop\n");
  // Every scheme, in order; a placeholder's text inside the path stays as it is.
  EXPECT_EQ(desktop::entry_text("Exec=@VEMRA_EXEC@ %u\nMimeType=@VEMRA_MIME_TYPES@\n", "/opt/@VEMRA_MIME_TYPES@/vemra",
                                {"a", "b-c"}),
            "Exec=/opt/@VEMRA_MIME_TYPES@/vemra %u\nMimeType=x-scheme-handler/a;x-scheme-handler/b-c;\n");
}

TEST(DesktopEntry, ItIsWrittenWhenNoneIsThereOrItsProgramIsGone) {
  const std::set<std::string> present = {"/opt/vemra/bin/vemra", "/home/u/other/bin/vemra", "/opt/x y/bin/vemra"};
  // Existence is answered from a fixed set, so decide_entry is tested without touching the disk.
  const auto exists = [&](const fs::path& p) { return present.count(p.string()) > 0; };
  using enum desktop::EntryAction;
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    desktop::EntryAction action;
  };
  // Write is expected only when there is no entry, or when its main group's Exec names an absolute
  // path, bare or quoted, that does not exist. Anything else is kept: a bare name found through
  // PATH, a wrapper command such as env, no Exec in [Desktop Entry], an unclosed quote, an empty
  // file.
  const std::vector<Case> cases = {
      {"none", std::nullopt, Write},
      {"ours, this executable", "[Desktop Entry]\nName=Vemra\nExec=/opt/vemra/bin/vemra %u\n", Keep},
      {"another copy that is there", "[Desktop Entry]\nExec=/home/u/other/bin/vemra %u\n", Keep},
      {"another copy that is gone", "[Desktop Entry]\nExec=/home/u/removed/bin/vemra %u\n", Write},
      {"a quoted path that is there", "[Desktop Entry]\nExec=\"/opt/x y/bin/vemra\" %u\n", Keep},
      {"a quoted path that is gone", "[Desktop Entry]\nExec=\"/opt/gone now/bin/vemra\" %u\n", Write},
      {"a program found through PATH", "[Desktop Entry]\nExec=vemra %u\n", Keep},
      {"a wrapper of the user's", "[Desktop Entry]\nExec=env GDK_SCALE=2 /opt/vemra/bin/vemra %u\n", Keep},
      {"a tab after the program", "[Desktop Entry]\nExec=/opt/vemra/bin/vemra\t%u\n", Keep},
      {"white space at the end", "[Desktop Entry]\nExec=/opt/vemra/bin/vemra \t\n", Keep},
      {"no Exec: a user's entry hiding the application", "[Desktop Entry]\nHidden=true\n", Keep},
      {"Exec only in an action", "[Desktop Entry]\nName=V\n[Desktop Action new]\nExec=/gone/vemra\n", Keep},
      {"a quote never closed", "[Desktop Entry]\nExec=\"/gone/vemra %u\n", Keep},
      {"empty", "", Keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop::decide_entry(c.entry, exists), c.action);
  }
}

// ---------------------------------------------------------------- the whole step on real folders

class Registration : public ::testing::Test {
 protected:
  // Both the installed copy and the data and config homes live inside the scratch dir, so the step
  // never touches the user's real folders. The system data_dirs do not contain the prefix, so by
  // default the install counts as outside any folder the desktop reads.
  void SetUp() override {
    install(prefix_);
    facts_.identifier = "io.vemra.desktop";
    facts_.schemes = configured_schemes();
    facts_.entry_template = source_file("packaging/io.vemra.desktop.desktop.in");
    facts_.executable = prefix_ / "bin" / "vemra";
    facts_.data_home = dir_ / "home/.local/share";
    facts_.data_dirs = {"/usr/local/share/", "/usr/share/"};
    facts_.config_home = dir_ / "home/.config";
  }

  // What `cmake --install` puts under a prefix (only the parts the step reads).
  static void install(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    write_bytes(prefix / "bin/vemra", "#!/bin/sh\n");
    fs::permissions(prefix / "bin/vemra", fs::perms::owner_all);
    fs::create_directories(prefix / "share/applications");
    write_bytes(prefix / "share/applications/io.vemra.desktop.desktop", "[Desktop Entry]\n");
    for (const char* size : {"32x32", "128x128"}) {
      fs::create_directories(prefix / "share/icons/hicolor" / size / "apps");
      write_bytes(prefix / "share/icons/hicolor" / size / "apps/io.vemra.desktop.png", std::string("png ") + size);
    }
    write_bytes(prefix / "share/icons/hicolor/32x32/apps/another.png", "not ours");
  }

  // The entry and icons are expected under data_home, the list under config_home.
  [[nodiscard]] fs::path entry() const { return facts_.data_home / "applications/io.vemra.desktop.desktop"; }
  [[nodiscard]] fs::path icon(const char* size) const {
    return facts_.data_home / "icons/hicolor" / size / "apps/io.vemra.desktop.png";
  }
  [[nodiscard]] fs::path mimeapps() const { return facts_.config_home / "mimeapps.list"; }
  // Dereferenced without a check: it relies on the fixture's executable path being one that
  // entry_text accepts.
  [[nodiscard]] std::string our_entry() const {
    return *desktop::entry_text(facts_.entry_template, facts_.executable, facts_.schemes);
  }

  // Returns the permission bits. On a stat failure it returns 07777, a value no expectation uses,
  // so a missing file fails the check instead of matching.
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  }

  // lstat makes a link report its own inode; 0 on failure. An unchanged inode shows the file was
  // left in place rather than replaced by one with the same content.
  static ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // dir_ is declared before prefix_ because prefix_'s initializer reads it, and members are
  // initialised in declaration order.
  ScratchDir dir_;
  fs::path prefix_ = dir_ / "home/.local/opt/vemra";
  desktop::Registration facts_;
};

TEST_F(Registration, AFirstStartWritesEntryIconsAndDefaultAndTheNextChangesNothing) {
  auto done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(done->installed);
  EXPECT_TRUE(done->entry_written);
  // The expected order, 128x128 before 32x32, matches sorting the paths.
  EXPECT_EQ(done->icons_written, (std::vector<std::string>{icon("128x128").string(), icon("32x32").string()}));
  EXPECT_TRUE(done->defaults_written);
  EXPECT_EQ(read_bytes(entry()), our_entry());
  EXPECT_EQ(read_bytes(icon("32x32")), "png 32x32");
  EXPECT_EQ(read_bytes(icon("128x128")), "png 128x128");
  // Only icons named after the identifier are copied; another.png stays behind in the install.
  EXPECT_FALSE(fs::exists(facts_.data_home / "icons/hicolor/32x32/apps/another.png"));
  EXPECT_EQ(read_bytes(mimeapps()), std::string("[Default Applications]\n") + kOurLine);

  const ino_t entry_inode = inode(entry());
  const ino_t icon_inode = inode(icon("32x32"));
  const ino_t list_inode = inode(mimeapps());
  // The second run must report nothing written and leave all three files with the same inodes.
  done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_FALSE(done->entry_written);
  EXPECT_TRUE(done->icons_written.empty());
  EXPECT_FALSE(done->defaults_written);
  EXPECT_EQ(inode(entry()), entry_inode) << "not rewritten";
  EXPECT_EQ(inode(icon("32x32")), icon_inode);
  EXPECT_EQ(inode(mimeapps()), list_inode);

  // A newer icon in the install (an update) replaces the copy.
  write_bytes(prefix_ / "share/icons/hicolor/32x32/apps/io.vemra.desktop.png", "png 32x32, new");
  done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  // Only the icon that changed in the install is copied again; the unchanged 128x128 copy stays as
  // it is.
  EXPECT_EQ(done->icons_written, std::vector<std::string>{icon("32x32").string()});
  EXPECT_EQ(read_bytes(icon("32x32")), "png 32x32, new");
}

TEST_F(Registration, ABuildThatIsNotInstalledRegistersNothing) {
  // Neither layout has the installed entry under share/applications beside bin/. The step still
  // succeeds, with installed false, and creates neither the applications folder nor the config
  // folder.
  const std::vector<fs::path> executables = {
      dir_ / "build/test/vemra",   // a build tree
      dir_ / "lone/bin/vemra",     // bin/ without the installed entry beside it
  };
  for (const auto& executable : executables) {
    SCOPED_TRACE(executable.string());
    fs::create_directories(executable.parent_path());
    write_bytes(executable, "#!/bin/sh\n");
    facts_.executable = executable;
    auto done = desktop::register_with_desktop(facts_);
    ASSERT_TRUE(done) << done.message();
    EXPECT_FALSE(done->installed);
    EXPECT_FALSE(fs::exists(dir_ / "home/.local/share/applications"));
    EXPECT_FALSE(fs::exists(dir_ / "home/.config"));
  }
}

TEST_F(Registration, AnotherCopysEntryStaysWhileItsProgramIsThere) {
  const fs::path other = dir_ / "opt/vemra";
  install(other);
  facts_.executable = other / "bin/vemra";
  ASSERT_TRUE(desktop::register_with_desktop(facts_));
  const std::string others_entry = read_bytes(entry());
  ASSERT_NE(others_entry.find("Exec=" + other.string() + "/bin/vemra %u"), std::string::npos);
  // With the icons removed, the next run would have to copy them if it meant to, so an empty
  // icons_written shows it leaves the other copy's icons alone.
  fs::remove_all(facts_.data_home / "icons");

  // This copy leaves it, and the icons with it; the default names the entry, whichever copy it starts.
  facts_.executable = prefix_ / "bin/vemra";
  auto done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_FALSE(done->entry_written);
  EXPECT_TRUE(done->icons_written.empty());
  EXPECT_EQ(read_bytes(entry()), others_entry);

  // Once that copy is gone, the next copy started takes the entry over.
  fs::remove_all(other);
  done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(done->entry_written);
  EXPECT_EQ(done->icons_written.size(), 2u);
  EXPECT_EQ(read_bytes(entry()), our_entry());
}

TEST_F(Registration, AnInstallInAFolderTheDesktopReadsGetsTheDefaultOnly) {
  // Covers both places the desktop reads: the prefix's share is either data_home itself or listed
  // in data_dirs. Either way the installed entry is already found, so no copy is written and only
  // mimeapps.list gains our default.
  for (const bool data_home : {false, true}) {
    SCOPED_TRACE(data_home ? "the prefix's share is $XDG_DATA_HOME" : "the prefix's share is in $XDG_DATA_DIRS");
    // The config folder is removed and data_dirs reset each round, so the first round's list and
    // appended folder do not carry over into the second.
    fs::remove_all(facts_.config_home);
    facts_.data_dirs = {"/usr/local/share/", "/usr/share/"};
    if (data_home) {
      facts_.data_home = prefix_ / "share";
    } else {
      facts_.data_dirs.push_back(prefix_ / "share/");
    }
    const std::string installed = read_bytes(prefix_ / "share/applications/io.vemra.desktop.desktop");
    auto done = desktop::register_with_desktop(facts_);
    ASSERT_TRUE(done) << done.message();
    EXPECT_FALSE(done->entry_written);
    EXPECT_TRUE(done->icons_written.empty());
    EXPECT_TRUE(done->defaults_written);
    EXPECT_EQ(read_bytes(prefix_ / "share/applications/io.vemra.desktop.desktop"), installed);
    EXPECT_FALSE(fs::exists(dir_ / "home/.local/share/applications"));
    EXPECT_EQ(read_bytes(mimeapps()), std::string("[Default Applications]\n") + kOurLine);
  }
}

TEST_F(Registration, AUsersChoiceOfAnotherHandlerIsLeftAsItWas) {
  fs::create_directories(facts_.config_home);
  const std::string chosen = "# my choices\n[Default Applications]\nx-scheme-handler/vemra-desktop=other.desktop\n";
  write_bytes(mimeapps(), chosen);
  // The same inode and the same bytes afterwards show the user's list was neither rewritten nor
  // replaced. The entry is still written, because none existed.
  const ino_t before = inode(mimeapps());
  auto done = desktop::register_with_desktop(facts_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(done->entry_written);
  EXPECT_FALSE(done->defaults_written);
  EXPECT_EQ(read_bytes(mimeapps()), chosen);
  EXPECT_EQ(inode(mimeapps()), before);
}

TEST_F(Registration, TheListKeepsItsModeAndEveryLineWhileEntryAndIconsAreForEveryoneToRead) {
  struct Case {
    const char* name;
    std::optional<mode_t> list_mode;  // nullopt: no list yet
    mode_t expected;
  };
  // The umask of a desktop session; a new list gets what it leaves of 0644.
  const vemra::testing::ScopedUmask mask(022);
  const std::vector<Case> cases = {
      {"the user's own", 0600, 0600},
      {"shared with a group", 0640, 0640},
      {"as created by any program", 0644, 0644},
      {"no list yet", std::nullopt, 0644},
  };
  const std::string choices = "# mine\n[Default Applications]\nx-scheme-handler/https=browser.desktop\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no data home, so the entry and icons are newly written under the 022
    // umask and still come out 0644.
    fs::remove_all(facts_.config_home);
    fs::remove_all(facts_.data_home);
    fs::create_directories(facts_.config_home);
    if (c.list_mode) {
      write_bytes(mimeapps(), choices);
      ASSERT_EQ(::chmod(mimeapps().c_str(), *c.list_mode), 0);
    }
    auto done = desktop::register_with_desktop(facts_);
    ASSERT_TRUE(done) << done.message();
    EXPECT_TRUE(done->defaults_written);
    EXPECT_EQ(read_bytes(mimeapps()), (c.list_mode ? choices : std::string("[Default Applications]\n")) + kOurLine);
    // An existing list keeps its mode through the rewrite, so 0600 stays 0600. A new list gets
    // 0644 with the umask's 022 cleared, which is still 0644.
    EXPECT_EQ(mode_of(mimeapps()), c.expected) << std::oct << mode_of(mimeapps());
    EXPECT_EQ(mode_of(entry()), 0644u) << std::oct << mode_of(entry());
    EXPECT_EQ(mode_of(icon("32x32")), 0644u) << std::oct << mode_of(icon("32x32"));
  }
}

TEST_F(Registration, LinksAndUnreadableFilesAreNeverReplacedAndEachFailureIsNamed) {
  // mimeapps.list a link (a dotfiles folder), an entry that is a dangling link, an icon folder in
  // place of an icon: each is left as it is, the rest is done, one error names them all.
  fs::create_directories(facts_.config_home);
  write_bytes(dir_ / "dotfiles-mimeapps.list", "[Default Applications]\n");
  // The list is a link to a file in the scratch dir, the entry is a link to nothing, and a folder
  // sits where the 32x32 icon goes.
  fs::create_symlink(dir_ / "dotfiles-mimeapps.list", mimeapps());
  fs::create_directories(entry().parent_path());
  fs::create_symlink(dir_ / "nowhere.desktop", entry());
  fs::create_directories(icon("32x32"));

  auto done = desktop::register_with_desktop(facts_);
  ASSERT_FALSE(done);
  // The failures are joined with "; ", the list's first. No icon failure appears, because with the
  // entry left alone no icons are copied on this run.
  EXPECT_EQ(done.message(), mimeapps().string() + " is a link, left as it is; " + entry().string() +
                                " is a link, left as it is");
  EXPECT_EQ(fs::read_symlink(entry()), dir_ / "nowhere.desktop");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.desktop"));
  EXPECT_EQ(fs::read_symlink(mimeapps()), dir_ / "dotfiles-mimeapps.list");
  EXPECT_EQ(read_bytes(dir_ / "dotfiles-mimeapps.list"), "[Default Applications]\n");

  // With the entry written, the icons are copied: the folder in the 32x32 icon's place fails alone.
  fs::remove(entry());
  done = desktop::register_with_desktop(facts_);
  ASSERT_FALSE(done);
  // Now the entry is written, so the icons are copied: 128x128 succeeds and 32x32 fails on the
  // folder, while the list's link is still reported first.
  EXPECT_EQ(done.message(), mimeapps().string() + " is a link, left as it is; could not write " +
                                icon("32x32").string());
  EXPECT_EQ(read_bytes(entry()), our_entry());
  EXPECT_EQ(read_bytes(icon("128x128")), "png 128x128");
  EXPECT_TRUE(fs::is_directory(icon("32x32")));

  // A list that cannot be read (a folder, or far too large) is not replaced by a new one.
  fs::remove(icon("32x32"));
  fs::remove(mimeapps());
  fs::create_directory(mimeapps());
  done = desktop::register_with_desktop(facts_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.message(), "could not read " + mimeapps().string());
  // The icon is copied on this run even though the list fails, so one failure does not stop the
  // rest of the step.
  EXPECT_EQ(read_bytes(icon("32x32")), "png 32x32");
  EXPECT_TRUE(fs::is_directory(mimeapps()));
  fs::remove(mimeapps());
  {
    std::ofstream large(mimeapps(), std::ios::binary);
    // 2 << 20 is 2097152 bytes of '#' after the 23-byte group header, 2097175 bytes in all; the
    // size check afterwards shows the file was not rewritten.
    large << "[Default Applications]\n" << std::string(2 << 20, '#');
  }
  done = desktop::register_with_desktop(facts_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.message(), "could not read " + mimeapps().string());
  EXPECT_EQ(fs::file_size(mimeapps()), (2u << 20) + 23u);
}

}  // namespace
