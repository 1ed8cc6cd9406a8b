// Update checks and installs over a scripted updater: the event goes out before the record is
// stored, the slot rules, the broken lock, and the texts the page sees.
#include "updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "config.hpp"
#include "fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::UpdateRecord;

// What the scripted updater does, shared with the test.
struct Script {
  std::mutex mutex;
  std::condition_variable checked;  // notified after each check
  Result<std::optional<UpdateRecord>> check_result{std::optional<UpdateRecord>{}};
  Result<std::string> download_result{std::string("archive")};
  Result<void> install_result;
  int checks = 0, downloads = 0, installs = 0, restarts = 0;
  std::vector<std::string> events_seen_at_store;  // filled by the test through the app
};

class ScriptedUpdater : public platform::Updater {
 public:
  explicit ScriptedUpdater(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  Result<std::optional<UpdateRecord>> check() override {
    std::lock_guard l(s_->mutex);
    ++s_->checks;
    s_->checked.notify_all();
    return s_->check_result;
  }
  Result<std::string> download(const UpdateRecord&) override {
    std::lock_guard l(s_->mutex);
    ++s_->downloads;
    return s_->download_result;
  }
  Result<void> install(const std::string&) override {
    std::lock_guard l(s_->mutex);
    ++s_->installs;
    return s_->install_result;
  }
  Result<void> restart() override {
    std::lock_guard l(s_->mutex);
    ++s_->restarts;
    return platform::fail("exec failed");
  }

 private:
  std::shared_ptr<Script> s_;
};

UpdateRecord release(std::string version) {
  return UpdateRecord{std::move(version), "notes", std::nullopt, "https://feed/a.tar.gz", "sig"};
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vemra-updates-" + std::to_string(::getpid()));
    app = std::make_unique<fake::FakeApp>(root);
    app->set_context("1.0.0", {{"updater", {{"endpoints", {"https://feed/desktop/latest.json"}}, {"pubkey", "k"}}}});
    ASSERT_TRUE(app->create_window({.label = "main", .page = "index.html"}).ok());
    app->fake_window("main")->set_url(vemra::config::web_origin().href());
    ASSERT_TRUE(app->manage(std::make_shared<vemra::PendingUpdate>()).ok());
    script = std::make_shared<Script>();
    app->set_updater_factory([s = script]() -> Result<std::unique_ptr<platform::Updater>> {
      return std::unique_ptr<platform::Updater>(std::make_unique<ScriptedUpdater>(s));
    });
  }

  platform::Window& main() { return *app->window("main"); }
  std::optional<UpdateRecord> pending() {
    return *app->state<vemra::PendingUpdate>()->slot().with([](auto& s) { return s; });
  }

  fs::path root;
  std::unique_ptr<fake::FakeApp> app;
  std::shared_ptr<Script> script;
};

TEST_F(Updates, CheckAnswersAndAnnouncesOnlyNewerReleases) {
  struct Case {
    const char* name;
    Result<std::optional<UpdateRecord>> found;
    std::string want_json;  // empty: rejected with the check's text
    bool event;
  };
  const Case cases[] = {
      {"no update", std::optional<UpdateRecord>{}, R"({"available":false,"version":null})", false},
      {"newer release", std::optional<UpdateRecord>{release("9.9.9")}, R"({"available":true,"version":"9.9.9"})", true},
      {"feed unreadable", platform::fail("HTTP 500 at https://feed"), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script->check_result = c.found;
    auto before = app->events().size();
    auto status = vemra::commands::update_check(*app, main());
    if (c.want_json.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.message(), "Could not check for updates");
    } else {
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(vemra::updates::to_json(status.value()).dump(), c.want_json);
    }
    auto events = app->events();
    EXPECT_EQ(events.size() - before, c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(events.back().event, "vemra:update-ready");
      EXPECT_EQ(events.back().payload.dump(), R"({"version":"9.9.9"})");
    }
  }
  // The failed and the empty checks left the found release in place.
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->version, "9.9.9");
}

TEST_F(Updates, WithoutUpdaterSettingsNothingIsCheckedOrInstalled) {
  app->set_context("1.0.0", nlohmann::ordered_json::object());
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  auto status = vemra::commands::update_check(*app, main());
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->available);
  EXPECT_EQ(script->checks, 0);
  auto installed = vemra::commands::update_install(*app, main());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.message(), "No update is ready");
}

TEST_F(Updates, UpdaterThatCannotBeBuiltMeansNoUpdate) {
  app->set_updater_factory([] { return Result<std::unique_ptr<platform::Updater>>(platform::fail("no exe")); });
  auto status = vemra::commands::update_check(*app, main());
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->available);
}

TEST_F(Updates, EventGoesOutEvenWhenTheLockIsBroken) {
  script->check_result = std::optional<UpdateRecord>{release("2.0.0")};
  EXPECT_THROW((void)app->state<vemra::PendingUpdate>()->slot().with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto status = vemra::commands::update_check(*app, main());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "Update state unavailable");
  ASSERT_EQ(app->events().size(), 1u);
  auto installed = vemra::commands::update_install(*app, main());
  EXPECT_EQ(installed.message(), "Update state unavailable");
  EXPECT_EQ(script->downloads, 0);
}

TEST_F(Updates, InstallTakesTheRecordWhateverHappens) {
  struct Case {
    const char* name;
    Result<std::string> download;
    Result<void> install;
    int installs;
  };
  const Case cases[] = {
      {"download or signature fails", platform::fail("bad signature"), {}, 0},
      {"install fails", std::string("archive"), platform::fail("disk full"), 1},
      {"restart fails", std::string("archive"), {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
    script->download_result = c.download;
    script->install_result = c.install;
    script->installs = 0;
    ASSERT_TRUE(vemra::commands::update_check(*app, main()).ok());
    auto installed = vemra::commands::update_install(*app, main());
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.message(), "Update could not be installed. Vemra will keep running.");
    EXPECT_EQ(script->installs, c.installs);
    EXPECT_FALSE(pending().has_value());
    EXPECT_EQ(vemra::commands::update_install(*app, main()).message(), "No update is ready");
  }
}

TEST_F(Updates, CallerCheckComesFirst) {
  app->fake_window("main")->set_url("vemra://localhost/index.html");
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  EXPECT_EQ(vemra::commands::update_check(*app, main()).message(), "Native commands are available only to Vemra");
  EXPECT_EQ(vemra::commands::update_install(*app, main()).message(), "Native commands are available only to Vemra");
  EXPECT_EQ(script->checks, 0);
}

TEST_F(Updates, ScheduleChecksAtOnceOnTimersWithoutHoldingAWorker) {
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  platform::Runtime runtime(1);
  vemra::updates::schedule(*app, runtime);
  // The single worker stays free for other work while the schedule waits for its next turn.
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  {
    std::unique_lock sl(script->mutex);
    ASSERT_TRUE(script->checked.wait_for(sl, std::chrono::seconds(10), [&] { return script->checks > 0; }))
        << "the first check runs at once";
  }
  ASSERT_TRUE(runtime.spawn([&] {
    std::lock_guard l(m);
    ran = true;
    cv.notify_all();
  }));
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return ran; }));
  std::lock_guard sl(script->mutex);
  EXPECT_EQ(script->checks, 1) << "the next check is six hours away";
  l.unlock();
  runtime.shutdown();
}

}  // namespace
