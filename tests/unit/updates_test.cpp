// Update checks and installs over a scripted updater: the event goes out before the record is
// stored, the slot rules, the broken lock, and the texts the page sees.
#include "updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "commands.hpp"
#include "web_origin.hpp"
#include "fake_app.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::UpdateRecord;

// What the scripted updater does, shared with the test.
struct Script {
  // Each ScriptedUpdater override takes this mutex before it reads or changes any other field of
  // the script.
  std::mutex mutex;
  std::condition_variable checked;  // notified after each check
  // A present result holding an empty optional, so until a test sets a release every check reports
  // that there is nothing newer.
  Result<std::optional<UpdateRecord>> check_result{std::optional<UpdateRecord>{}};
  Result<std::string> download_result{std::string("archive")};
  // A default-constructed Result<void> counts as success: the install cases below pass {} for the
  // steps that should succeed.
  Result<void> replaceable_result;
  Result<void> install_result;
  Result<void> leftovers_result;
  // Only the updater increments these counters; the install cases reset downloads and installs
  // themselves because the same script serves every loop turn.
  int checks = 0, downloads = 0, installs = 0, restarts = 0;
  std::vector<std::string> calls;  // check and remove_leftovers, in order
  std::vector<std::string> events_seen_at_store;  // filled by the test through the app
};

// Answers every call from the shared Script, so a test steers the next outcome by rewriting the
// script's results between calls.
class ScriptedUpdater : public platform::Updater {
 public:
  explicit ScriptedUpdater(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // Records "check" in calls, so the leftovers test can see the order, and wakes anyone waiting on
  // checked before it returns the scripted result.
  Result<std::optional<UpdateRecord>> check() override {
    std::lock_guard l(s_->mutex);
    ++s_->checks;
    s_->calls.emplace_back("check");
    s_->checked.notify_all();
    return s_->check_result;
  }
  Result<void> check_replaceable() override {
    std::lock_guard l(s_->mutex);
    return s_->replaceable_result;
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
  Result<void> remove_leftovers() override {
    std::lock_guard l(s_->mutex);
    s_->calls.emplace_back("remove_leftovers");
    return s_->leftovers_result;
  }
  // Restart is never simulated as succeeding; "exec failed" is the cause the "restart fails"
  // install case expects in the log.
  Result<void> restart() override {
    std::lock_guard l(s_->mutex);
    ++s_->restarts;
    return platform::fail("exec failed");
  }

 private:
  std::shared_ptr<Script> s_;
};

// Only the version varies; ScriptedUpdater::download ignores its record, so the other fields are
// fixed filler.
UpdateRecord release(std::string version) {
  return UpdateRecord{std::move(version), "notes", std::nullopt, "https://feed/a.tar.gz", "sig"};
}

class Updates : public ::testing::Test {
 protected:
  // The context carries an updater section with one endpoint and a key; the tests that swap in an
  // empty object show that updates does nothing without it.
  void SetUp() override {
    app = std::make_unique<fake::FakeApp>(root);
    app->set_context("1.0.0", {{"updater", {{"endpoints", {"https://feed/desktop/latest.json"}}, {"pubkey", "k"}}}});
    ASSERT_TRUE(app->create_window({.label = "main", .page = "index.html"}).ok());
    // The page sits at the web origin so the command caller check passes; the commands test moves
    // it elsewhere to see the refusal.
    app->fake_window("main")->set_url(vemra::config::web_origin().href());
    // PendingUpdate has to be managed before any updates call, because the update functions and
    // pending() both reach the stored record through this state.
    ASSERT_TRUE(app->manage(std::make_shared<vemra::PendingUpdate>()).ok());
    script = std::make_shared<Script>();
    // The factory captures the shared script, so every updater it builds, even several during one
    // test, reports into the fixture's Script.
    app->set_updater_factory([s = script]() -> Result<std::unique_ptr<platform::Updater>> {
      return std::unique_ptr<platform::Updater>(std::make_unique<ScriptedUpdater>(s));
    });
  }

  platform::Window& main() { return *app->window("main"); }
  // Copies the slot's content out through with(), so the test reads a snapshot and holds no
  // reference into the guarded state.
  std::optional<UpdateRecord> pending() {
    return *app->state<vemra::PendingUpdate>()->slot().with([](auto& s) { return s; });
  }

  // Declared before root, because members are initialised in declaration order and root is taken
  // from the scratch directory's path.
  vemra::testing::ScratchDir scratch;
  fs::path root = scratch.path();
  std::unique_ptr<fake::FakeApp> app;
  std::shared_ptr<Script> script;
};

// The cases share one app and run in order: "newer release" stores 9.9.9, and the failing case
// after it must not clear that record, which the last lines check.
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
    // Events are counted from before each case, so only what this one check emitted is compared
    // with c.event.
    auto before = app->events().size();
    auto status = vemra::updates::check_on_request(*app);
    if (c.want_json.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.message(), "Could not check for updates");
    } else {
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(vemra::updates::to_json(status.value()).dump(), c.want_json);
    }
    auto events = app->events();
    // Only a newer release announces itself; "no update" and a failed check emit nothing.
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

// With no updater section the check still succeeds but reports nothing available and never calls
// the updater (checks stays 0), so install finds no record.
TEST_F(Updates, WithoutUpdaterSettingsNothingIsCheckedOrInstalled) {
  app->set_context("1.0.0", nlohmann::ordered_json::object());
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  auto status = vemra::updates::check_on_request(*app);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->available);
  EXPECT_EQ(script->checks, 0);
  auto installed = vemra::updates::install(*app);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.message(), "No update is ready");
}

// A factory that fails is treated as "no update", not as an error the page has to show.
TEST_F(Updates, UpdaterThatCannotBeBuiltMeansNoUpdate) {
  app->set_updater_factory([] { return Result<std::unique_ptr<platform::Updater>>(platform::fail("no exe")); });
  auto status = vemra::updates::check_on_request(*app);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->available);
}

// The throwing lambda leaves the slot's lock broken. The check still emits its one event and only
// then fails to store, and install stops before any download.
TEST_F(Updates, EventGoesOutEvenWhenTheLockIsBroken) {
  script->check_result = std::optional<UpdateRecord>{release("2.0.0")};
  EXPECT_THROW((void)app->state<vemra::PendingUpdate>()->slot().with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto status = vemra::updates::check_on_request(*app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "Update state unavailable");
  ASSERT_EQ(app->events().size(), 1u);
  auto installed = vemra::updates::install(*app);
  EXPECT_EQ(installed.message(), "Update state unavailable");
  EXPECT_EQ(script->downloads, 0);
}

// Each case first stores 9.9.9 through a check, then installs. Every failure gives the page the
// same text, writes one stderr line naming the cause, and empties the slot.
TEST_F(Updates, InstallTakesTheRecordWhateverHappens) {
  struct Case {
    const char* name;
    Result<void> replaceable;
    Result<std::string> download;
    Result<void> install;
    int downloads, installs;
    std::string cause;  // of the log's one line
  };
  // Each case fails one step later than the one before: replaceable stops before download (0,0),
  // download stops before install (1,0), install fails (1,1), restart fails after install (1,1).
  const Case cases[] = {
      {"install folder cannot be replaced", platform::fail("The folder /opt/vemra cannot be replaced: read-only"),
       std::string("archive"), {}, 0, 0, "The folder /opt/vemra cannot be replaced: read-only"},
      {"download or signature fails", {}, platform::fail("bad signature"), {}, 1, 0, "bad signature"},
      {"install fails", {}, std::string("archive"), platform::fail("disk full"), 1, 1, "disk full"},
      {"restart fails", {}, std::string("archive"), {}, 1, 1, "exec failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
    script->replaceable_result = c.replaceable;
    script->download_result = c.download;
    script->install_result = c.install;
    script->downloads = script->installs = 0;
    // The check has to run again each turn, because the previous case's install took the record
    // out of the slot.
    ASSERT_TRUE(vemra::updates::check_on_request(*app).ok());
    ::testing::internal::CaptureStderr();
    auto installed = vemra::updates::install(*app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.message(), "Update could not be installed. Vemra will keep running.");
    EXPECT_EQ(log, "vemra: the update to 9.9.9 could not be installed: " + c.cause + "\n");
    EXPECT_EQ(script->downloads, c.downloads);
    EXPECT_EQ(script->installs, c.installs);
    EXPECT_FALSE(pending().has_value());
    // A second install right away shows that the failed one took the record and did not put it
    // back.
    EXPECT_EQ(vemra::updates::install(*app).message(), "No update is ready");
  }
}

// Through the command table, as a page calls them: answered from a task, after the caller check.
TEST_F(Updates, CommandsRunInATaskAfterTheCallerCheck) {
  // The command table and the fixture both read this release; update_check answers available with
  // 9.9.9.
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  // Invokes a command from window "main" with empty arguments. The table must accept it (true)
  // without answering inline, and exactly one queued task must run to produce the answer.
  const auto call = [&](const std::string& command) {
    std::optional<platform::Answer> got;
    platform::Invoke invoke{command, platform::args::CallArgs{nlohmann::ordered_json::object()}, "main",
                            platform::Responder([&](platform::Answer a) { got = std::move(a); })};
    EXPECT_TRUE(vemra::commands::invoke(*app, invoke));
    EXPECT_FALSE(got.has_value()) << command << " is answered from a task, not inline";
    EXPECT_EQ(app->background_tasks().run_pending(), 1);
    // The placeholder turns a missing answer into failed comparisons instead of a throw from
    // value().
    return got.value_or(platform::Answer{false, "<no answer>"});
  };

  auto answer = call("update_check");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"available":true,"version":"9.9.9"})");

  // Off the web origin, both commands are refused with the caller-check text. The counters show
  // the refusal comes before the updater: checks stays 1 and downloads stays 0.
  app->fake_window("main")->set_url("vemra://localhost/index.html");
  for (const std::string command : {"update_check", "update_install"}) {
    answer = call(command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "Native commands are available only to Vemra") << command;
  }
  EXPECT_EQ(script->checks, 1);
  EXPECT_EQ(script->downloads, 0);
  ASSERT_TRUE(pending().has_value()) << "a refused install does not take the found release";

  // Once the calling window is gone, the check answers "Window unavailable" instead of a result.
  app->destroy_window("main");
  answer = call("update_check");
  EXPECT_EQ(answer.json, "Window unavailable");
}

// schedule only queues the first turn. Each later turn waits on a single timer armed after the
// previous check ends, so the check count steps at exactly 6 h and a 12 h jump fires two more.
TEST_F(Updates, ScheduleChecksAtOnceThenEverySixHoursFromTheEndOfEachCheck) {
  script->check_result = std::optional<UpdateRecord>{release("9.9.9")};
  auto& tasks = app->background_tasks();
  vemra::updates::schedule(*app);
  EXPECT_EQ(script->checks, 0) << "nothing runs inside schedule";
  tasks.run_pending();
  EXPECT_EQ(script->checks, 1) << "the first check runs at once";
  EXPECT_EQ(tasks.waiting_timers(), 1u) << "one timer for the next turn, no task holding a worker";
  // One millisecond short of six hours leaves the count at 1; the next millisecond triggers the
  // second check.
  tasks.advance(std::chrono::hours(6) - std::chrono::milliseconds(1));
  EXPECT_EQ(script->checks, 1);
  tasks.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(script->checks, 2);
  tasks.advance(std::chrono::hours(12));
  EXPECT_EQ(script->checks, 4);
  EXPECT_EQ(tasks.waiting_timers(), 1u);
}

// At start, on a worker, what an interrupted install left goes before the first check; a folder
// that cannot go is logged and the check runs all the same. Later turns only check.
TEST_F(Updates, FirstTurnRemovesLeftoversBeforeItChecks) {
  // Removing leftovers fails here, to show that the failure is only logged and the first check
  // still runs.
  script->leftovers_result = platform::fail("The left-over folder /opt/vemra.update-a1B2c3 could not be removed");
  auto& tasks = app->background_tasks();
  vemra::updates::schedule(*app);
  ::testing::internal::CaptureStderr();
  tasks.run_pending();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // On the first turn leftovers are removed before the check, even though removal fails.
  EXPECT_EQ(script->calls, (std::vector<std::string>{"remove_leftovers", "check"}));
  EXPECT_EQ(log,
            "vemra: an interrupted update's folder was left: The left-over folder /opt/vemra.update-a1B2c3 could not "
            "be removed\n");
  // Later turns only check: the list gains one "check" and no second "remove_leftovers".
  tasks.advance(std::chrono::hours(6));
  EXPECT_EQ(script->calls, (std::vector<std::string>{"remove_leftovers", "check", "check"}));
}

// Without updater settings, schedule neither queues a task nor arms a timer.
TEST_F(Updates, WithoutUpdaterSettingsNothingIsScheduled) {
  app->set_context("1.0.0", nlohmann::ordered_json::object());
  vemra::updates::schedule(*app);
  EXPECT_EQ(app->background_tasks().waiting_timers(), 0u);
  EXPECT_EQ(app->background_tasks().queued_tasks(), 0u);
}

}  // namespace
