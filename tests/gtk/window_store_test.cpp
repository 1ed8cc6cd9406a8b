// The window-state file: round trips, entries of other windows kept, and files that must not
// give a window back.
#include "window_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

class WindowStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return root_ / "data" / ".window-state.json"; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }

  vemra::testing::ScratchDir scratch_;
  fs::path root_ = scratch_.path();
};

TEST_F(WindowStoreTest, SavesAndRestoresEachWindow) {
  const WindowStore store(file());
  EXPECT_FALSE(store.load("main").has_value());  // no file yet

  store.save("main", WindowGeometry{.x = -20, .y = 40, .width = 1200, .height = 800, .maximized = true, .has_position = true});
  store.save("other", WindowGeometry{.width = 300, .height = 200});
  auto main = store.load("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->x, -20);
  EXPECT_EQ(main->y, 40);
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_TRUE(main->maximized);
  EXPECT_TRUE(main->has_position);
  auto other = store.load("other");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_position);
  EXPECT_FALSE(other->maximized);
  // Only the state file is left: no temporary file of either save.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(WindowStoreTest, NothingToSaveLeavesTheFileAlone) {
  const WindowStore store(file());
  store.save("main", WindowGeometry{.width = 0, .height = 600});
  EXPECT_FALSE(fs::exists(file()));
  WindowStore disabled;
  disabled.save("main", WindowGeometry{.width = 10, .height = 10});
  EXPECT_FALSE(disabled.load("main").has_value());
}

TEST_F(WindowStoreTest, UnusableEntriesGiveNothingBack) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{"},
      {"an array", "[]"},
      {"entry not an object", R"({"main":[800,600]})"},
      {"zero width", R"({"main":{"width":0,"height":600}})"},
      {"huge height", R"({"main":{"width":800,"height":1000000000}})"},
      {"fractional width", R"({"main":{"width":800.5,"height":600}})"},
      {"width as text", R"({"main":{"width":"800","height":600}})"},
      {"missing height", R"({"main":{"width":800}})"},
      {"repeated key", R"({"main":{"width":800,"height":600,"width":900}})"},
      {"other window only", R"({"quick-ask":{"width":800,"height":600}})"},
  };
  const WindowStore store(file());
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write(text);
    EXPECT_FALSE(store.load("main").has_value());
  }
}

TEST_F(WindowStoreTest, FullScreenAndDecorationsRoundTrip) {
  const WindowStore store(file());
  struct Case {
    const char* name;
    bool maximized;
    bool fullscreen;
    std::optional<bool> decorated;
  };
  const Case cases[] = {
      {"normal", false, false, true},
      {"full screen", false, true, true},
      {"undecorated", false, false, false},
      {"maximized, then full screen, undecorated", true, true, false},
      {"decorations never read", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.save("main", WindowGeometry{.width = 900, .height = 700, .maximized = c.maximized,
                                      .fullscreen = c.fullscreen, .decorated = c.decorated});
    auto main = store.load("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->maximized, c.maximized);
    EXPECT_EQ(main->fullscreen, c.fullscreen);
    EXPECT_EQ(main->decorated, c.decorated);
    EXPECT_EQ(main->width, 900);
  }
}

// Files written before full screen and decorations were kept, or with fields of the wrong type,
// still give back everything else; the missing states are "not full screen" and "as configured".
TEST_F(WindowStoreTest, OlderOrOddEntriesKeepTheirOtherFields) {
  struct Case {
    const char* name;
    std::string text;
    bool fullscreen;
    std::optional<bool> decorated;
  };
  const std::vector<Case> cases = {
      {"older file", R"({"main":{"width":1000,"height":700,"x":5,"y":6,"maximized":true}})", false, std::nullopt},
      {"states as text", R"({"main":{"width":1000,"height":700,"x":5,"y":6,"maximized":true,)"
                         R"("fullscreen":"yes","decorations":1}})",
       false, std::nullopt},
      {"full screen, undecorated", R"({"main":{"width":1000,"height":700,"x":5,"y":6,"maximized":true,)"
                                   R"("fullscreen":true,"decorations":false}})",
       true, false},
  };
  const WindowStore store(file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    auto main = store.load("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->width, 1000);
    EXPECT_EQ(main->height, 700);
    EXPECT_TRUE(main->has_position);
    EXPECT_EQ(main->x, 5);
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(main->fullscreen, c.fullscreen);
    EXPECT_EQ(main->decorated, c.decorated);
  }
}

// A window saved while hidden comes back shown: visibility is neither written nor read, so a
// "visible": false from another writer changes nothing and is not carried on.
TEST_F(WindowStoreTest, VisibilityIsNeverKept) {
  write(R"({"main":{"width":1000,"height":700,"visible":false}})");
  const WindowStore store(file());
  auto main = store.load("main");
  ASSERT_TRUE(main.has_value());
  store.save("main", *main);
  std::ifstream in(file());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("width":1000)"), std::string::npos) << text;
  EXPECT_EQ(text.find("visible"), std::string::npos) << text;
}

// The file is read on the main thread when a window is built: a FIFO in its place gives no saved
// state at once instead of hanging start-up, and the next save puts a real file there.
TEST_F(WindowStoreTest, FifoInPlaceOfTheFileDoesNotHang) {
  fs::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const WindowStore store(file());
  auto loaded = std::async(std::launch::async, [&store] { return store.load("main"); });
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the stuck reader so that the test fails instead of hanging.
    const int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    loaded.wait();
    FAIL() << "reading the window state waited on a FIFO";
  }
  EXPECT_FALSE(loaded.get().has_value());

  store.save("main", WindowGeometry{.width = 640, .height = 480});
  EXPECT_TRUE(fs::is_regular_file(file()));
  auto main = store.load("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->width, 640);
}

// Something there that is not a readable file of ours gives no saved state either.
TEST_F(WindowStoreTest, UnreadableOrOversizedFileGivesNothingBack) {
  const WindowStore store(file());
  fs::create_directories(file());  // a folder in its place
  EXPECT_FALSE(store.load("main").has_value());
  fs::remove(file());
  // Valid JSON, but beyond any window-state file's size.
  write(R"({"main":{"width":800,"height":600},"pad":")" + std::string(std::size_t{2} << 20, 'x') + R"("})");
  EXPECT_FALSE(store.load("main").has_value());
}

TEST_F(WindowStoreTest, PositionNeedsBothCoordinates) {
  const WindowStore store(file());
  write(R"({"main":{"width":800,"height":600,"x":10}})");
  auto main = store.load("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_FALSE(main->has_position);
}

}  // namespace
}  // namespace platform::gtk
