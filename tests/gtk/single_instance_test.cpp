// The single-instance guard: its wire format with hostile input, and claiming, forwarding,
// releasing and replacing a stale socket in a sealed runtime folder.
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "scratch_dir.hpp"

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

// The identifier under test. The tests expect the socket to be named after it with ".sock" in the
// runtime folder, or "instance.sock" inside a folder of that name under the cache folder.
constexpr const char* kId = "io.vemra.desktop.test";

// Encodes v as four bytes, most significant first, so count and length fields can be built by
// hand. For example, u32(5) gives the bytes 0, 0, 0, 5, and u32(kMaxArgs + 1) is a count one above
// the limit.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Writes `bytes` into one end of a socket pair (from another thread: they may not fit the
// socket buffer) and reads a launch from the other end.
std::optional<SecondLaunch> read_bytes(const std::string& bytes) {
  // fds[0] is the writing end fed by the thread, and fds[1] is the reading end handed to
  // read_launch.
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fds[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the reader stopped early and closed its end
      done += static_cast<std::size_t>(n);
    }
    // Half-closing the write side gives the reader end of file after the last byte, so a truncated
    // message ends the read instead of leaving it blocked.
    shutdown(fds[0], SHUT_WR);
  });
  auto launch = read_launch(fds[1]);
  // The reading end is closed before the join. If read_launch stopped early, the writer's pending
  // send then fails (MSG_NOSIGNAL turns the broken pipe into an error rather than a signal) and
  // its loop ends, so join cannot wait forever.
  close(fds[1]);
  writer.join();
  close(fds[0]);
  return launch;
}

TEST(SingleInstanceWire, RoundTrips) {
  // The cases cover no arguments with an empty directory, non-ASCII text, an empty argument, and
  // NUL bytes inside both fields (built with explicit lengths so the string does not stop at the
  // NUL). The format must therefore carry lengths, not terminators.
  const std::vector<SecondLaunch> cases = {
      {{}, ""},
      {{"vemra"}, "/home/u"},
      {{"vemra", "vemra-desktop://auth/callback?code=x", "--flag", ""}, "/tmp/é ü"},
      {{std::string("nul\0inside", 10)}, std::string("/a\0b", 4)},
  };
  for (const auto& launch : cases) {
    SCOPED_TRACE(launch.args.size());
    auto read = read_bytes(encode_launch(launch));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->args, launch.args);
    EXPECT_EQ(read->cwd, launch.cwd);
  }
}

TEST(SingleInstanceWire, RefusesMalformedMessages) {
  // A count of one followed by the one-byte argument "a". This is a complete argument list that
  // lacks only the working directory.
  const std::string one_arg = u32(1) + u32(1) + "a";
  // Every case must give nullopt. The two size cases send only their header fields, so the reader
  // must refuse from the declared size alone. In the budget case the first argument, exactly
  // kMaxTextBytes long, passes on its own, and the second one-byte argument puts the total one
  // byte over.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"short count", std::string("\0\0", 2)},
      {"too many arguments", u32(kMaxArgs + 1)},
      {"argument longer than the budget", u32(1) + u32(kMaxTextBytes + 1)},
      {"arguments together over the budget", u32(2) + u32(kMaxTextBytes) + std::string(kMaxTextBytes, 'x') + u32(1) + "y"},
      {"truncated argument", u32(1) + u32(10) + "abc"},
      {"missing working directory", one_arg},
      {"truncated working directory", one_arg + u32(5) + "/tm"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_bytes(bytes).has_value());
  }
}

// Each test gets a fresh scratch folder whose "run" subfolder, with mode 0700, becomes
// XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "run");
    // Replace sets the mode to exactly 0700. A runtime folder that group or others may enter is
    // not used by claim, as the fallback test shows.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Overwrite is set to 1, so the value replaces whatever the process environment held. Some
    // tests also set XDG_CACHE_HOME, which is not reset here.
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  fs::path socket_file() const { return root_ / "run" / (std::string(kId) + ".sock"); }

  vemra::testing::ScratchDir scratch_;
  // Members initialise in declaration order, so root_ reads scratch_ only after scratch_ is built.
  // Swapping the two lines would read an unconstructed object.
  fs::path root_ = scratch_.path();
};

TEST_F(SingleInstanceTest, SecondLaunchIsForwardedToTheFirst) {
  std::unique_ptr<SingleInstance> first;
  // On success the result holds an Outcome. The out pointer is filled only for First.
  auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, first);
  ASSERT_TRUE(claimed.ok()) << claimed.message();
  ASSERT_EQ(*claimed, SingleInstance::Outcome::First);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_socket(socket_file()));

  std::promise<SecondLaunch> received;
  // The handler is installed before the second claim so the forwarded launch has somewhere to go.
  // The promise carries it to the test thread, and a second set_value on it would throw.
  first->listen([&](SecondLaunch launch) { received.set_value(std::move(launch)); });

  std::unique_ptr<SingleInstance> second;
  auto forwarded = SingleInstance::claim(kId, {{"vemra", "vemra-desktop://open/x"}, "/work"}, second);
  ASSERT_TRUE(forwarded.ok()) << forwarded.message();
  EXPECT_EQ(*forwarded, SingleInstance::Outcome::Forwarded);
  EXPECT_FALSE(second);

  auto future = received.get_future();
  // The five-second bound turns a launch that never arrives into a failure instead of a hang on
  // get.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const SecondLaunch launch = future.get();
  EXPECT_EQ(launch.args, (std::vector<std::string>{"vemra", "vemra-desktop://open/x"}));
  EXPECT_EQ(launch.cwd, "/work");

  // Released (as before an update's exec): the file goes and the next process is first again.
  first->release();
  EXPECT_FALSE(fs::exists(socket_file()));
  std::unique_ptr<SingleInstance> next;
  auto again = SingleInstance::claim(kId, {{"vemra"}, "/"}, next);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, RuntimeFolderDeeperThanASocketAddressStillGuards) {
  // More than the 108 bytes of sun_path: the guard must not turn itself off.
  fs::path deep = root_ / "run";
  // Six components of 30 letters plus a separator each add 186 bytes, already past the 108 bytes
  // of sun_path.
  for (int i = 0; i < 6; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  // This is measured without ".sock", so the real socket path is longer still. A bind of the full
  // path cannot fit, and the test requires only that claiming and forwarding still work.
  ASSERT_GT((deep / kId).string().size(), sizeof(sockaddr_un{}.sun_path));

  std::unique_ptr<SingleInstance> first;
  auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, first);
  ASSERT_TRUE(claimed.ok()) << claimed.message();
  ASSERT_EQ(*claimed, SingleInstance::Outcome::First);
  std::promise<SecondLaunch> received;
  first->listen([&](SecondLaunch launch) { received.set_value(std::move(launch)); });
  EXPECT_TRUE(fs::is_socket(deep / (std::string(kId) + ".sock")));

  std::unique_ptr<SingleInstance> second;
  auto forwarded = SingleInstance::claim(kId, {{"vemra", "x"}, "/"}, second);
  ASSERT_TRUE(forwarded.ok()) << forwarded.message();
  EXPECT_EQ(*forwarded, SingleInstance::Outcome::Forwarded);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().args, (std::vector<std::string>{"vemra", "x"}));
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
  {
    // Binding creates the socket file. Closing without listen leaves that file with nothing
    // accepting connections behind it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_file().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the file stays, nobody listens
  }
  ASSERT_TRUE(fs::is_socket(socket_file()));
  std::unique_ptr<SingleInstance> owner;
  // With no listener behind the file, claim must replace it and become First.
  auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, owner);
  ASSERT_TRUE(claimed.ok()) << claimed.message();
  EXPECT_EQ(*claimed, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, RefusesToReplaceSomethingElse) {
  // A regular file at the socket path makes claim fail, and the file must survive untouched.
  std::ofstream(socket_file()) << "not a socket";
  std::unique_ptr<SingleInstance> owner;
  auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, owner);
  EXPECT_FALSE(claimed.ok());
  EXPECT_TRUE(fs::is_regular_file(socket_file()));
}

TEST_F(SingleInstanceTest, RefusesIdentifiersThatAreNotOneName) {
  // Each identifier would give an empty name, the folder itself, its parent, or a path outside the
  // folder, so every one must be refused.
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    SCOPED_TRACE(id);
    std::unique_ptr<SingleInstance> owner;
    EXPECT_FALSE(SingleInstance::claim(id, {{"vemra"}, "/"}, owner).ok());
  }
}

TEST_F(SingleInstanceTest, OpenRuntimeFolderFallsBackToAPrivateCacheFolder) {
  // A runtime folder others may enter is not used; the cache folder gets a private one.
  fs::permissions(root_ / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  std::unique_ptr<SingleInstance> owner;
  auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, owner);
  ASSERT_TRUE(claimed.ok()) << claimed.message();
  EXPECT_FALSE(fs::exists(socket_file()));
  const fs::path folder = root_ / "cache" / kId;
  EXPECT_TRUE(fs::is_socket(folder / "instance.sock"));
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so the folder's permissions must be exactly 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, NoPrivateFolderAnywhereIsAnError) {
  // The launch cannot be guarded: the caller ends it rather than run a second copy.
  const fs::path run = root_ / "run";
  const fs::path cache = root_ / "cache";
  const fs::path elsewhere = root_ / "elsewhere";
  // prepare is a plain function pointer, so the lambdas cannot capture anything and receive the
  // three paths as arguments.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& run, const fs::path& cache, const fs::path& elsewhere);
  };
  // In every case one place is open and the other is a link or a file, so neither yields a private
  // folder.
  const std::vector<Case> cases = {
      {"open runtime folder, linked cache folder",
       [](const fs::path& run, const fs::path& cache, const fs::path& elsewhere) {
         fs::permissions(run, fs::perms(0755), fs::perm_options::replace);
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directories(cache);
         fs::create_directory_symlink(elsewhere, cache / kId);
       }},
      {"linked runtime folder, open cache folder",
       [](const fs::path& run, const fs::path& cache, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::remove(run);
         fs::create_directory_symlink(elsewhere, run);
         fs::create_directories(cache / kId);
         fs::permissions(cache / kId, fs::perms(0755), fs::perm_options::replace);
       }},
      {"open runtime folder, cache folder taken by a file",
       [](const fs::path& run, const fs::path& cache, const fs::path&) {
         fs::permissions(run, fs::perms(0755), fs::perm_options::replace);
         fs::create_directories(cache);
         std::ofstream(cache / kId) << "a file";
       }},
  };
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing: all three folders are wiped and a private run folder is
    // recreated before prepare changes things.
    fs::remove_all(run);
    fs::remove_all(cache);
    fs::remove_all(elsewhere);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    c.prepare(run, cache, elsewhere);
    std::unique_ptr<SingleInstance> owner;
    auto claimed = SingleInstance::claim(kId, {{"vemra"}, "/"}, owner);
    EXPECT_FALSE(claimed.ok());
    EXPECT_FALSE(owner);
    // Nothing may be created through either link, under either socket name.
    EXPECT_FALSE(fs::exists(elsewhere / "instance.sock"));
    EXPECT_FALSE(fs::exists(elsewhere / (std::string(kId) + ".sock")));
  }
}

}  // namespace
}  // namespace platform::gtk
