/*
 * Checks how vemra::downloads::destination picks the path a download is written to. Each test gets
 * a fresh Downloads folder inside its own scratch directory; each case refills the folder with
 * placeholder files and calls destination with a suggested path, a URL and the folder. Names come
 * from the suggestion's last component, then the URL's last path segment, then "download", and "
 * (n)" goes before the last dot while the name is taken. Later tests cover entries that are not
 * plain files, missing or unreadable folders, long runs of taken names, and suggestions passed
 * through proposed_download_path first.
 */
#include "downloads.hpp"

#include "internal/download_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_modes.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is already set here, because member initialisers run before SetUp.
    folder_ = root_ / "Downloads";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when the permissions cannot be changed.
    std::error_code ec;
    // A case may leave the folder unreadable; it is removed afterwards.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  // Empties the folder and fills it with one-byte files with the given names, so each case starts
  // with exactly its own taken names; each name is appended to folder_ as one component.
  void reset_folder(const std::vector<std::string>& files) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    // The temporary ofstream is closed at the end of the statement, so each file exists before the
    // next one is written.
    for (const auto& name : files) std::ofstream(folder_ / name) << "x";
  }

  // Returns the folder's entry names sorted, so two listings compare equal whatever order the
  // directory is read in; the tests use it to show that destination creates nothing.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  vemra::testing::ScratchDir scratch_;
  // Members are initialised in declaration order, so scratch_ must stay declared before root_,
  // which reads its path.
  fs::path root_ = scratch_.path();
  fs::path folder_;
};

TEST_F(Destination, ChoosesAFreeNameInsideTheFolder) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string suggested;
    std::string url;
    std::string expected;
  };
  // The query and the fragment must not reach the name: this URL's last segment gives
  // "from-url.bin".
  const std::string url = "https://files.example/dl/from-url.bin?x=1#f";
  // Worked cases: for "archive.tar.gz" only the last dot splits, so the number goes between
  // "archive.tar" and ".gz"; ".profile" counts as having no extension and gets " (1)" at its end;
  // with report.pdf and report (2).pdf taken, the lowest free number, 1, wins.
  const std::vector<Case> cases = {
      // The suggestion's last component.
      {"suggested name free", {}, "/home/u/Downloads/report.pdf", url, "report.pdf"},
      {"suggestion without folder", {}, "report.pdf", url, "report.pdf"},
      {"suggestion with trailing slash names a folder", {}, "/tmp/report/", url, "from-url.bin"},
      {"UTF-8 suggestion", {"évite.pdf"}, "/x/évite.pdf", url, "évite (1).pdf"},
      // Numbering before the extension.
      {"taken once", {"report.pdf"}, "/x/report.pdf", url, "report (1).pdf"},
      {"taken twice", {"report.pdf", "report (1).pdf"}, "/x/report.pdf", url, "report (2).pdf"},
      {"gap is reused", {"report.pdf", "report (2).pdf"}, "/x/report.pdf", url, "report (1).pdf"},
      {"last dot splits", {"archive.tar.gz"}, "/x/archive.tar.gz", url, "archive.tar (1).gz"},
      {"no extension", {"notes"}, "/x/notes", url, "notes (1)"},
      {"leading dot only", {".profile"}, "/x/.profile", url, ".profile (1)"},
      {"leading dot and extension", {".profile.bak"}, "/x/.profile.bak", url,
       ".profile (1).bak"},
      {"ending in a dot keeps the dot", {"a."}, "/x/a.", url, "a (1)."},
      {"three dots", {"..."}, "/x/...", url, ".. (1)."},
      // The URL's last segment, still percent-encoded.
      {"no suggestion", {}, "", url, "from-url.bin"},
      {"percent-escapes stay", {}, "", "https://h.example/r%C3%A9sum%C3%A9.pdf", "r%C3%A9sum%C3%A9.pdf"},
      {"encoded slash stays", {}, "", "https://h.example/a%2Fb", "a%2Fb"},
      {"encoded dots stay", {}, "", "https://h.example/%2e%2e%2fetc", "%2e%2e%2fetc"},
      {"space is encoded by the parser", {}, "", "https://h.example/a b.txt", "a%20b.txt"},
      {"URL name taken", {"from-url.bin"}, "", url, "from-url (1).bin"},
      {"invalid UTF-8 suggestion", {}, "/x/\xFF\xFE.pdf", url, "from-url.bin"},
      {"suggestion is only slashes", {}, "/", url, "from-url.bin"},
      // "download".
      {"nothing usable", {}, "", "https://h.example/dir/", "download"},
      {"URL without path", {}, "", "https://h.example", "download"},
      {"opaque path", {}, "", "data:text/plain,hello", "download"},
      {"unparsable URL", {}, "", "not a url", "download"},
      {"download taken", {"download"}, "", "", "download (1)"},
      {"download taken twice", {"download", "download (1)"}, "", "", "download (2)"},
      // Names that would leave the folder or be cut short.
      {"dot-dot", {}, "..", url, "download"},
      {"trailing dot-dot", {}, "/home/u/..", url, "download"},
      {"dot", {}, ".", url, "download"},
      {"trailing dot", {}, "/home/u/.", url, "download"},
      {"NUL", {}, std::string("/x/evil\0.pdf", 12), url, "download"},
      {"dot-dot while download is taken", {"download"}, "/x/..", url, "download (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_folder(c.existing);
    // Taken before the call, so the comparison below catches any file or folder that destination
    // creates.
    const auto before = listing();
    const fs::path result = vemra::downloads::destination(c.suggested, c.url, folder_);
    EXPECT_EQ(result, folder_ / c.expected);
    // Checks that the answer is one component directly inside folder_, which the dot-dot, slash
    // and NUL cases depend on.
    EXPECT_EQ(result.parent_path(), folder_);
    EXPECT_EQ(listing(), before) << "nothing is created";
  }
}

// Any existing entry blocks a name, not only regular files: a folder, a symlink whose target is
// missing, and a symlink to a file outside the folder.
TEST_F(Destination, EntriesOfAnyKindAreTaken) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because none of the lambdas capture; make creates the
    // entry at `at` and uses `root` for targets outside the folder.
    void (*make)(const fs::path& at, const fs::path& root);
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a dangling symlink",
       [](const fs::path& at, const fs::path& root) { fs::create_symlink(root / "gone", at); }},
      {"a symlink to a file outside",
       [](const fs::path& at, const fs::path& root) {
         // The target sits in root_, outside folder_, so the symlink made next points out of the
         // folder.
         std::ofstream(root / "outside") << "x";
         fs::create_symlink(root / "outside", at);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_folder({});
    // Only report.pdf is occupied, so the first numbered name is expected.
    c.make(folder_ / "report.pdf", root_);
    EXPECT_EQ(vemra::downloads::destination("/x/report.pdf", "", folder_),
              folder_ / "report (1).pdf");
  }
}

// destination still answers with a path inside the missing folder, and it creates none of that
// path's folders.
TEST_F(Destination, MissingFolderIsNotCreated) {
  const fs::path missing = root_ / "no" / "such";
  EXPECT_EQ(vemra::downloads::destination("/x/report.pdf", "", missing), missing / "report.pdf");
  // Checks the first missing level, so neither folder on the way was made.
  EXPECT_FALSE(fs::exists(root_ / "no"));
}

// When the folder cannot be read, the check for a taken name fails and the name counts as free, so
// report.pdf is returned even though that file exists.
TEST_F(Destination, LookupErrorsCountAsFree) {
  // When this returns true, the test returns at once and checks nothing.
  if (vemra::testing::rerun_held_to_file_modes()) return;
  reset_folder({"report.pdf"});
  // Removes every permission bit; TearDown gives the owner access back so the scratch folder can
  // be removed.
  fs::permissions(folder_, fs::perms::none);
  EXPECT_EQ(vemra::downloads::destination("/x/report.pdf", "", folder_), folder_ / "report.pdf");
}

TEST_F(Destination, ManyTakenNames) {
  std::vector<std::string> names{"report.pdf"};
  // n runs from 1 to 199, so with the unnumbered name 200 names are taken and the search must
  // reach n = 200.
  for (int n = 1; n < 200; ++n) names.push_back("report (" + std::to_string(n) + ").pdf");
  reset_folder(names);
  EXPECT_EQ(vemra::downloads::destination("/x/report.pdf", "", folder_),
            folder_ / "report (200).pdf");
}

// From the name the webview suggests to the file written: the backend's proposal, then the
// program's choice. A suggestion with no name must leave the choice to the URL's last segment.
TEST_F(Destination, WebviewSuggestionsThroughTheBackendsProposal) {
  struct Case {
    std::string name;
    std::string suggested;  // as the webview gives it
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"server's name", "report.pdf", "https://h.example/files/other.bin", "report.pdf"},
      {"only the last component", "../../etc/report.pdf", "https://h.example/x", "report.pdf"},
      {"no name: the URL's last segment", "", "https://h.example/files/report.pdf", "report.pdf"},
      {"no name: percent-escapes stay", "", "https://h.example/r%C3%A9sum%C3%A9.pdf?v=2", "r%C3%A9sum%C3%A9.pdf"},
      {"a name ending in a slash", "dir/", "https://h.example/files/report.pdf", "report.pdf"},
      {"no name and no segment", "", "https://h.example/files/", "download"},
      {"no name and a dot-dot segment", "", "https://h.example/files/%2e%2e", "download"},
      {"dot", ".", "https://h.example/files/report.pdf", "download"},
      {"dot-dot", "..", "https://h.example/files/report.pdf", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_folder({});
    // The backend's proposal is passed to destination as the suggestion; an empty proposal, as for
    // "dir/" or "", sends destination on to the URL's last segment.
    const std::string proposed = platform::proposed_download_path(c.suggested, folder_);
    EXPECT_EQ(vemra::downloads::destination(proposed, c.url, folder_), folder_ / c.expected);
  }
}

// The folder is joined with the name when one is given, and the name stands alone without one; an
// empty name or a name ending in a slash gives an empty string either way.
TEST(ProposedDownloadPath, FolderAndName) {
  const std::filesystem::path folder = "/home/u/Downloads";
  EXPECT_EQ(platform::proposed_download_path("a.txt", folder), "/home/u/Downloads/a.txt");
  EXPECT_EQ(platform::proposed_download_path("a.txt", std::nullopt), "a.txt");
  EXPECT_EQ(platform::proposed_download_path("", folder), "");
  EXPECT_EQ(platform::proposed_download_path("x/", std::nullopt), "");
}

}  // namespace
