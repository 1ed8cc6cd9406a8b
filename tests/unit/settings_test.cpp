/*
 * Tests the settings module: parse decides which byte strings give a keepInBackground value and
 * which count as damaged, load reads the file under a settings folder and falls back to true
 * whenever the file is missing, unreadable, oversized or damaged, serialize fixes the exact bytes
 * written, and save writes them so that only settings.json remains and a concurrent reader never
 * sees partial content. The SettingsFile fixture gives each test a fresh root made by mkdtemp,
 * with a settings folder path under it that does not exist yet. One table of form cases drives
 * both the parse test and the load test, so a new accepted or rejected form belongs in that table.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_modes.hpp"

namespace fs = std::filesystem;
using vemra::settings::Settings;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and
    // afterwards holds the created directory's name.
    std::string pattern = (fs::temp_directory_path() / "settings_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // dir_ is only a path: tests that need the folder create it, and the missing-folder and save
    // tests rely on it being absent at first.
    dir_ = root_ / "config" / "io.vemra.desktop";
  }
  void TearDown() override {
    std::error_code ec;
    // Errors go to ec, so neither call throws during teardown.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // The save test expects the folder to hold exactly "settings.json", so kFileName must name that
  // file.
  fs::path file() const { return dir_ / vemra::settings::kFileName; }

  // Truncation lets a short case fully replace a longer one left by the previous round; binary
  // mode keeps NUL and CR bytes exactly as given.
  void write(const std::string& bytes) {
    fs::create_directories(dir_);
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }

  // Returns the whole file as raw bytes, or an empty string if it cannot be opened.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Lists dir_ so a test can prove that save left no temporary file beside settings.json.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  fs::path root_;
  fs::path dir_;
};

// expected: the parsed value, or nullopt for content that counts as damaged (loads as true).
struct FormCase {
  std::string name;
  std::string bytes;
  std::optional<bool> expected;
};

// A well-formed array of the given depth, for example nested(3) is "[[[]]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A function-local static, so the table, including the strings 100000 levels deep, is built once
// and shared by the parse and load tests.
const std::vector<FormCase>& form_cases() {
  static const std::vector<FormCase> cases = {
      // The forms the writer produces.
      {"written false", "{\n  \"keepInBackground\": false\n}", false},
      {"written true", "{\n  \"keepInBackground\": true\n}", true},
      {"compact", R"({"keepInBackground":false})", false},
      // Other keys are skipped, whatever they hold.
      {"other keys after", R"({"keepInBackground":false,"theme":"dark","n":1.5,"z":null})", false},
      {"other keys before", R"({"a":{"b":[1,{"c":true}]},"keepInBackground":false})", false},
      {"other key repeated", R"({"x":1,"x":2,"keepInBackground":false})", false},
      {"the key nested under another key only counts at the top",
       R"({"inner":{"keepInBackground":true},"keepInBackground":false})", false},
      {"the key only nested", R"({"inner":{"keepInBackground":false}})", std::nullopt},
      {"nesting below the cap is skipped", R"({"x":)" + nested(40) + R"(,"keepInBackground":false})",
       false},
      // Values of another type.
      {"string false", R"({"keepInBackground":"false"})", std::nullopt},
      {"string true", R"({"keepInBackground":"true"})", std::nullopt},
      {"zero", R"({"keepInBackground":0})", std::nullopt},
      {"null value", R"({"keepInBackground":null})", std::nullopt},
      {"array value", R"({"keepInBackground":[false]})", std::nullopt},
      {"object value", R"({"keepInBackground":{}})", std::nullopt},
      // Keys.
      {"key twice, both false", R"({"keepInBackground":false,"keepInBackground":false})",
       std::nullopt},
      {"key twice, apart", R"({"keepInBackground":false,"a":1,"keepInBackground":true})",
       std::nullopt},
      {"key all lower case", R"({"keepinbackground":false})", std::nullopt},
      {"key in snake case", R"({"keep_in_background":false})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      // The positional form.
      {"array false", "[false]", false},
      {"array true", "[true]", true},
      {"array with white space", " [ \n false \t ] ", false},
      {"empty array", "[]", std::nullopt},
      {"array false twice", "[false,false]", std::nullopt},
      {"array string", R"(["false"])", std::nullopt},
      {"array null", "[null]", std::nullopt},
      {"array nested", "[[false]]", std::nullopt},
      {"array object", R"([{"keepInBackground":false}])", std::nullopt},
      // Not a record.
      {"empty", "", std::nullopt},
      {"white space only", " \t\r\n", std::nullopt},
      {"null", "null", std::nullopt},
      {"bare false", "false", std::nullopt},
      {"bare string", "\"false\"", std::nullopt},
      {"garbage", "keepInBackground=false", std::nullopt},
      // White space and what may follow.
      {"all four white spaces around", " \t\r\n{\"keepInBackground\":false}\n\r\t ", false},
      {"form feed before", "\f{\"keepInBackground\":false}", std::nullopt},
      {"no-break space after", "{\"keepInBackground\":false}\xC2\xA0", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"keepInBackground\":false}", std::nullopt},
      {"trailing garbage", "{\"keepInBackground\":false}x", std::nullopt},
      {"second value", "{\"keepInBackground\":false}{}", std::nullopt},
      {"extra bracket", "[false]]", std::nullopt},
      {"trailing comma after", "{\"keepInBackground\":false},", std::nullopt},
      {"trailing NUL", std::string("{\"keepInBackground\":false}\0", 27), std::nullopt},
      {"NUL inside", std::string("{\"keepInBackground\":false\0}", 27), std::nullopt},
      // Not JSON.
      {"trailing comma inside", "{\"keepInBackground\":false,}", std::nullopt},
      {"single quotes", "{'keepInBackground':false}", std::nullopt},
      {"unquoted key", "{keepInBackground:false}", std::nullopt},
      {"block comment", "{\"keepInBackground\":false /* no */}", std::nullopt},
      {"line comment", "{\"keepInBackground\":false // no\n}", std::nullopt},
      {"capitalised False", "{\"keepInBackground\":False}", std::nullopt},
      {"unterminated", "{\"keepInBackground\":false", std::nullopt},
      {"half written", "{\n  \"keepInBackground\": fa", std::nullopt},
      {"invalid UTF-8 in another value", "{\"x\":\"\xFF\",\"keepInBackground\":false}",
       std::nullopt},
      {"invalid UTF-8 in a key", "{\"\xC0\xAF\":1,\"keepInBackground\":false}", std::nullopt},
      {"lone surrogate escape elsewhere", R"({"x":"\ud800","keepInBackground":false})",
       std::nullopt},
      {"deep nesting", R"({"x":)" + nested(100000) + R"(,"keepInBackground":false})",
       std::nullopt},
      {"deep unclosed nesting", std::string(100000, '['), std::nullopt},
  };
  return cases;
}

TEST(SettingsParse, AcceptedFormsAndDamagedContent) {
  for (const auto& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const auto parsed = vemra::settings::parse(c.bytes);
    // ASSERT returns from the whole test body, so a presence mismatch ends the loop at the failing
    // case.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->keep_in_background, *c.expected);
    }
  }
}

TEST_F(SettingsFile, LoadReadsEachFormFromTheFile) {
  for (const auto& c : form_cases()) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    // load maps every damaged form to the default: value_or(true) turns each nullopt expectation
    // into true.
    EXPECT_EQ(vemra::settings::load(dir_).keep_in_background, c.expected.value_or(true));
  }
}

TEST_F(SettingsFile, MissingFolderOrFileIsTrue) {
  EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background);
  fs::create_directories(dir_);
  EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background);
}

TEST_F(SettingsFile, EntriesThatAreNotReadableFilesAreTrue) {
  fs::create_directories(dir_);
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // Each entry occupies the settings.json path without being a readable regular file; a blocking
  // open of a FIFO waits for a writer, and reading /dev/zero never reaches end of file.
  const std::vector<Case> cases = {
      {"a directory", [&] { fs::create_directory(file()); }},
      {"a FIFO (must not hang)", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
      {"a dangling symlink", [&] { fs::create_symlink(root_ / "nowhere", file()); }},
      {"a symlink to a device", [&] { fs::create_symlink("/dev/zero", file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's directory, FIFO or link; removing a symlink removes the link
    // itself, not its target.
    fs::remove_all(file());
    c.make();
    EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background);
  }
}

TEST_F(SettingsFile, UnreadableFileIsTrue) {
  if (vemra::testing::rerun_held_to_file_modes()) return;
  write("[false]");
  // The content alone would load as false, so a true result can only come from the failed read.
  fs::permissions(file(), fs::perms::none);
  EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background);
}

TEST_F(SettingsFile, SizeCap) {
  const std::string record = R"({"keepInBackground":false})";
  // The record is 26 bytes, so 26 + 524288 bytes stays under the 1 MiB cap (1048576) and its
  // trailing white space is allowed; 26 + 2097152 exceeds it, so the file loads as true although
  // its content would parse.
  write(record + std::string(512 * 1024, ' '));
  EXPECT_FALSE(vemra::settings::load(dir_).keep_in_background) << "half a MiB of white space";
  write(record + std::string(2 * 1024 * 1024, ' '));
  EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background) << "over the 1 MiB cap";
}

TEST_F(SettingsFile, RandomBytesAreTrue) {
  // A fixed seed gives the same byte sequences on every run, so a failure reproduces.
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Lengths grow by seven bytes per round, from 1 up to 1394.
    std::string bytes(1 + round * 7, '\0');
    for (auto& b : bytes) b = static_cast<char>(byte(rng));
    // Rounds divisible by four start with '{', other even rounds with '['; odd rounds stay fully
    // random.
    if (round % 2 == 0) bytes[0] = round % 4 == 0 ? '{' : '[';  // get past the first byte
    SCOPED_TRACE(round);
    write(bytes);
    EXPECT_TRUE(vemra::settings::load(dir_).keep_in_background);
  }
}

TEST(SettingsSerialize, ExactBytes) {
  EXPECT_EQ(vemra::settings::serialize({false}), "{\n  \"keepInBackground\": false\n}");
  // Two-space indent, a newline on each side of the pair, and "false" one byte longer than "true":
  // 31 and 30 bytes.
  EXPECT_EQ(vemra::settings::serialize({false}).size(), 31u);
  EXPECT_EQ(vemra::settings::serialize({true}), "{\n  \"keepInBackground\": true\n}");
  EXPECT_EQ(vemra::settings::serialize({true}).size(), 30u);
}

TEST_F(SettingsFile, SaveCreatesFoldersWritesExactBytesAndLeavesNothingElse) {
  ASSERT_FALSE(fs::exists(dir_));
  // Saving false, true, false overwrites each time; the read, the load round trip and the listing
  // check every write.
  for (const bool value : {false, true, false}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(vemra::settings::save(dir_, Settings{value}).ok());
    EXPECT_EQ(read(), vemra::settings::serialize(Settings{value}));
    EXPECT_EQ(vemra::settings::load(dir_).keep_in_background, value);
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(SettingsFile, SaveReplacesLongerOrDamagedContent) {
  // The old file is 1013 bytes, far longer than the 31-byte record, so an exact match proves no
  // tail of it survives.
  write("[true]" + std::string(1000, ' ') + "garbage");
  ASSERT_TRUE(vemra::settings::save(dir_, Settings{false}).ok());
  EXPECT_EQ(read(), "{\n  \"keepInBackground\": false\n}");
}

TEST_F(SettingsFile, SaveFailures) {
  struct Case {
    std::string name;
    std::function<void()> make;
    fs::path dir;
  };
  // Save must fail when the folder path is a regular file, when a parent on the way is a file, and
  // when settings.json is a non-empty directory.
  const std::vector<Case> cases = {
      {"the folder is a file", [&] {
         fs::create_directories(dir_.parent_path());
         std::ofstream(dir_) << "x";
       }, dir_},
      {"a parent is a file", [&] {
         fs::create_directories(root_);
         std::ofstream(root_ / "plain") << "x";
       }, root_ / "plain" / "sub"},
      {"settings.json is a folder", [&] { fs::create_directories(file() / "inside"); }, dir_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean, since the previous case's make built under config or plain.
    fs::remove_all(root_ / "config");
    fs::remove_all(root_ / "plain");
    c.make();
    const auto saved = vemra::settings::save(c.dir, Settings{false});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), "Could not save settings");
    // Only the third case leaves c.dir a directory; its listing must hold just the settings.json
    // folder.
    if (fs::is_directory(c.dir)) {
      // No temporary file is left behind.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(c.dir)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    }
  }
}

TEST_F(SettingsFile, SaveIntoReadOnlyFolderFails) {
  if (vemra::testing::rerun_held_to_file_modes()) return;
  fs::create_directories(dir_);
  // The owner can still list and enter the folder but cannot create entries in it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto saved = vemra::settings::save(dir_, Settings{false});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "Could not save settings");
}

// A reader running beside the writer sees one complete file or the other, never a part.
TEST_F(SettingsFile, ReaderNeverSeesAPartialWrite) {
  // The file must exist before the reader starts, because parse treats empty bytes as damaged and
  // a missing file reads as empty.
  ASSERT_TRUE(vemra::settings::save(dir_, Settings{true}).ok());
  std::atomic<bool> done{false};
  std::atomic<int> damaged{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      if (!vemra::settings::parse(bytes)) ++damaged;
      ++reads;
    }
  });
  // The writes start once the reader runs, and go on until it has read beside them a few times: on a
  // busy machine a hundred saves can be over before the reader's thread is first scheduled.
  while (reads.load() == 0) std::this_thread::yield();
  bool ok = true;
  // At least 100 alternating saves, continuing past that until the reader has read 20 times,
  // capped at 100000 saves; the loop stops at the first failed save.
  for (int i = 0; ok && (i < 100 || (reads.load() < 20 && i < 100000)); ++i) {
    ok = vemra::settings::save(dir_, Settings{i % 2 == 0}).ok();
  }
  done = true;
  reader.join();
  EXPECT_TRUE(ok);
  // Guards against a pass in which the reader never overlapped the writes.
  EXPECT_GE(reads.load(), 20) << "the reader ran beside the writes";
  EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
