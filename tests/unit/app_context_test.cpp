/*
 * Checks the application context that app_context::build makes from the generated embedded data:
 * its identity, version and content policy, the deep-link and updater plugin settings, the
 * updater's minisign public key, the decoded window icon, the permission files, and that the
 * context points into the embedded buffers rather than copies. Spoiled copies of that data must
 * make build fail with a message naming the bad part. The second half runs builders through
 * create_on_thread. It checks the thread's name and stack size, and that a failed build or a
 * failed thread start ends the process with status 101 and one line on standard error. Those
 * process-ending cases run in a forked child so the test binary survives.
 */
#include "source_files.hpp"
#include "app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/acl.hpp"
#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "vemra/build_constants.hpp"

namespace app_context = vemra::app_context;
namespace fs = std::filesystem;

namespace {

using test_files::kSource;

using test_files::json_files_in;
using test_files::read_text;

// Turns a failed build into an exception carrying the build's message, so a test reports why
// instead of reading an empty result.
platform::Context built() {
  auto context = app_context::build(app_context::generated());
  if (!context) throw std::runtime_error(context.message());
  return std::move(context).value();
}

// --- Identity, policy and plugin settings -------------------------------------------------------

TEST(AppContext, IdentityVersionAndPolicy) {
  platform::Context context = built();
  EXPECT_EQ(context.product_name, "Vemra");
  EXPECT_EQ(context.identifier, "io.vemra.desktop");
  EXPECT_EQ(context.package_name, "vemra-desktop-app");
  EXPECT_EQ(context.version_text, "1.0.0");
  EXPECT_EQ(context.version.major, 1u);
  EXPECT_EQ(context.version.minor, 0u);
  EXPECT_EQ(context.version.patch, 0u);
  EXPECT_TRUE(context.version.pre.empty());
  EXPECT_TRUE(context.version.build.empty());
  EXPECT_EQ(context.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'");
}

TEST(AppContext, PluginsAreDeepLinkAndUpdaterOnly) {
  platform::Context context = built();
  std::vector<std::string> names;
  // The plugin settings are ordered JSON, so comparing the collected names to a vector also checks
  // their order.
  for (const auto& [name, value] : context.plugins.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "updater"}));

  EXPECT_EQ(context.plugins["deep-link"],
            nlohmann::ordered_json::parse(R"({"desktop":{"schemes":["vemra-desktop"]}})"));

  const auto& updater = context.plugins["updater"];
  ASSERT_TRUE(updater.is_object());
  // Two members: the endpoints checked here and the pubkey checked by the next test.
  EXPECT_EQ(updater.size(), 2u);
  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint, vemra::build::kUpdateEndpoint);
  auto url = platform::url::parse(endpoint);
  ASSERT_TRUE(url.has_value()) << endpoint;
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->pathname(), "/desktop/latest.json");
  EXPECT_EQ(url->query, std::nullopt);
  EXPECT_EQ(url->fragment, std::nullopt);
}

TEST(AppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  platform::Context context = built();
  const std::string pubkey = context.plugins["updater"]["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey, vemra::build::kUpdatePubkey);
  // 152 base64 characters hold 114 bytes; one padding character leaves the 113 that the next check
  // expects.
  ASSERT_EQ(pubkey.size(), 152u);
  auto file = platform::base64::decode(pubkey);
  ASSERT_TRUE(file.has_value());
  // minisign's own layout: a 55-character comment line and a 56-character key line, each
  // ending in a line feed.
  ASSERT_EQ(file->size(), 113u);
  // 56 + 57 = 113: the comment line keeps its line feed and so does the key line.
  const std::string comment = file->substr(0, 56);
  const std::string key_line = file->substr(56);
  ASSERT_EQ(comment.back(), '\n');
  ASSERT_EQ(key_line.size(), 57u);
  ASSERT_EQ(key_line.back(), '\n');
  ASSERT_TRUE(comment.starts_with("untrusted comment: "));
  // Characters 39 to 54 of the comment line are the 16 hex digits of the key id.
  const std::string key_id = comment.substr(39, 16);
  EXPECT_TRUE(std::all_of(key_id.begin(), key_id.end(),
                          [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
      << key_id;

  // 56 base64 characters without padding decode to 56 / 4 * 3 = 42 bytes: a 2-byte algorithm tag,
  // an 8-byte key id at offsets 2 to 9, and a 32-byte Ed25519 key.
  auto key = platform::base64::decode(key_line.substr(0, 56));
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The key id is stored little-endian and printed most significant byte first.
  std::string printed;
  for (int i = 9; i >= 2; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>((*key)[i]));
    printed += hex;
  }
  EXPECT_EQ(printed, key_id);
}

TEST(AppContext, DefaultWindowIconIsTheDecoded32PixelIcon) {
  platform::Context context = built();
  const platform::RgbaImage& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Pixels are row-major with 4 bytes each: pixel (16, 2) starts at byte (2 × 32 + 16) × 4 =
    // 320.
    const std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));         // rounded corner
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 2), (std::vector<int>{0x6D, 0x42, 0xCC, 255}));  // top edge: brand colour
  EXPECT_EQ(pixel(2, 16), (std::vector<int>{0x6D, 0x42, 0xCC, 255}));
  int white = 0;
  // The centre 16 × 16 block holds 256 pixels, and more than 10 of them must be opaque white.
  for (int y = 8; y < 24; ++y) {
    for (int x = 8; x < 24; ++x) {
      if (pixel(x, y) == std::vector<int>{255, 255, 255, 255}) ++white;
    }
  }
  EXPECT_GT(white, 10);  // the mark at the centre
}

TEST(AppContext, ReferencesTheEmbeddedDataInPlace) {
  platform::Context context = built();
  const app_context::Data& data = app_context::generated();
  // Equal data pointers prove the context views the generated buffers rather than holding copies
  // of them.
  EXPECT_EQ(context.assets.files.data(), data.assets.files.data());
  EXPECT_EQ(context.default_window_icon.rgba.data(), data.default_window_icon.rgba.data());
}

TEST(AppContext, EmbedsThePermissionFilesOnDisk) {
  const app_context::Data& data = app_context::generated();
  const test_files::AclFiles files;
  // The embedded manifests and capabilities must match, in order, the files read from disk.
  EXPECT_EQ(std::vector<std::string>(data.manifests.begin(), data.manifests.end()), files.manifests);
  EXPECT_EQ(std::vector<std::string>(data.capabilities.begin(), data.capabilities.end()),
            files.capabilities);

  platform::Context context = built();
  ASSERT_NE(context.authority, nullptr);
  // An authority built from those files must grant this command to the "main" window at the app's
  // own URL.
  EXPECT_TRUE(context.authority->check("probe_web_app", "main", "vemra://localhost/index.html").ok());
}

TEST(AppContext, BuildFailsOnBadData) {
  // Declared outside the cases so the array stays alive while each spoiled copy refers to it
  // during build.
  const std::string_view bad_manifest[] = {"{\"name\": 7}"};
  struct Case {
    const char* name;
    std::function<void(app_context::Data&)> spoil;
    const char* message_start;
  };
  const std::vector<Case> cases = {
      {"version", [](app_context::Data& d) { d.version = "1.0"; },
       "version \"1.0\" is not a semantic version"},
      {"plugins not JSON", [](app_context::Data& d) { d.plugins_json = "{"; },
       "plugin settings: "},
      {"plugins not an object", [](app_context::Data& d) { d.plugins_json = "[]"; },
       "plugin settings: not a JSON object"},
      {"icon", [](app_context::Data& d) { d.default_window_icon.width = 31; },
       "default window icon: "},
      {"manifest", [&](app_context::Data& d) { d.manifests = bad_manifest; },
       "permission table: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy of the generated data, so one case's change never leaks into
    // the next.
    app_context::Data data = app_context::generated();
    c.spoil(data);
    auto result = app_context::build(data);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.message().starts_with(c.message_start)) << result.message();
  }
}

// --- The context-creation thread ----------------------------------------------------------------

// About 6 MiB of stack in 96 frames of 64 KiB; the volatile buffer keeps every frame alive.
int deep(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = 1;
  // Depth 0 returns 0 + 1 = 1, and every level above adds frame[0] - frame[0] = 0, so deep(96)
  // returns 1 only when all 97 frames ran.
  if (depth == 0) return frame[0] + frame[sizeof frame - 1];
  return deep(depth - 1) + frame[0] - frame[0];
}

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  pthread_t builder_thread{};
  int recursion = -1;
  // The builder records what it sees on its own thread, and the test reads those captures only
  // after create_on_thread has returned.
  platform::Context context = app_context::create_on_thread([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    builder_thread = pthread_self();
    recursion = deep(96);
    return app_context::build(app_context::generated());
  });
  // Linux keeps the first 15 bytes of "context-creation".
  EXPECT_EQ(name, "context-creatio");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  // A different pthread id shows that the builder did not run on the calling thread.
  EXPECT_FALSE(pthread_equal(builder_thread, pthread_self()));
  EXPECT_EQ(recursion, 1);
  EXPECT_EQ(context.version_text, "1.0.0");
}

struct ChildOutcome {
  // The child is expected to end through exit or _exit, and status keeps -1 if it was killed by a
  // signal.
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string err;
};

// Runs `body` in a forked child with its standard error captured.
template <class Body>
ChildOutcome run_child(Body body) {
  // Flushing first keeps output buffered in the parent from being written a second time by the
  // child.
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The child's standard error now goes into the pipe, and _exit(0) below skips exit handlers
    // and the test framework's teardown.
    dup2(fds[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  // The parent must close its write end, or read would never see end-of-file once the child is
  // done.
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  // The pipe is drained before waitpid, so a child that writes a lot cannot block on a full pipe
  // while the parent waits.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

TEST(ContextThread, AFailingBuildEndsTheProcessWithOneLineAndStatus101) {
  struct Case {
    const char* name;
    app_context::Builder builder;
    std::string line;
  };
  const std::string prefix = "the generated application context failed during creation: ";
  const std::vector<Case> cases = {
      {"error result", [] { return platform::Result<platform::Context>(platform::fail("bad label")); },
       prefix + "bad label\n"},
      {"exception", []() -> platform::Result<platform::Context> {
         // A message with a line feed comes out on one line, the line feed turned into a space.
         throw std::runtime_error("first\nsecond");
       },
       prefix + "first second\n"},
      {"not an exception", []() -> platform::Result<platform::Context> { throw 42; },
       prefix + "unknown exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOutcome outcome = run_child([&] { (void)app_context::create_on_thread(c.builder); });
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, c.line);
  }
}

// AddressSanitizer's shadow memory takes terabytes of address space, so no address-space limit
// can be set under it: this case exists only in builds without it.
#if defined(__SANITIZE_ADDRESS__)
#define VEMRA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMRA_TEST_UNDER_ASAN 1
#endif
#endif

#if !defined(VEMRA_TEST_UNDER_ASAN)
TEST(ContextThread, NoThreadMeansStatus101WithTheSystemError) {
  ChildOutcome outcome = run_child([] {
    // glibc keeps the stacks of joined threads (up to 40 MiB) and hands them to new threads of
    // the same size. Threads of earlier tests left some behind: parked threads take them first.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The parked threads must be created before the limit below, since after it they too would
    // fail to start.
    pthread_attr_setstacksize(&attr, app_context::kThreadStackBytes);
    for (int i = 0; i < 6; ++i) {
      pthread_t parked;
      pthread_create(&parked, &attr, [](void*) -> void* { pause(); return nullptr; }, nullptr);
    }
    pthread_attr_destroy(&attr);
    // Then leave less free address space than a new 8 MiB stack needs.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first field of statm is the process's total size in pages. The limit leaves 1 MiB above
    // it: at 50,000 pages of 4096 bytes, that is 204,800,000 + 1,048,576 bytes, too little for an
    // 8 MiB stack.
    rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    (void)app_context::create_on_thread([] { return app_context::build(app_context::generated()); });
  });
  EXPECT_EQ(outcome.status, 101);
  // The thread start fails with EAGAIN, shown through its system error text.
  EXPECT_EQ(outcome.err, "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
}
#endif

}  // namespace
