// Timers for an object that may go first: the work runs on the object once due, never on an
// object that is gone or through a timer dropped before it was due, and a timer that has run
// (or removed itself while running) is never removed again: GLib complains of a source it no
// longer knows, and the object would be reached after it was freed (seen under ASan).
#include "timers.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

using std::chrono::milliseconds;

struct Owner : std::enable_shared_from_this<Owner> {
  SourceId timer;
  int runs = 0;
  bool pending_while_running = false;
};

// GLib's complaints (criticals and warnings) while it lives.
class GLibComplaints {
 public:
  GLibComplaints()
      : handler_(g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                   &GLibComplaints::heard, this)) {}
  GLibComplaints(const GLibComplaints&) = delete;
  GLibComplaints& operator=(const GLibComplaints&) = delete;
  ~GLibComplaints() { g_log_remove_handler("GLib", handler_); }

  [[nodiscard]] const std::vector<std::string>& heard() const { return messages_; }

 private:
  static void heard(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<GLibComplaints*>(self)->messages_.emplace_back(message != nullptr ? message : "");
  }

  guint handler_;
  std::vector<std::string> messages_;
};

// Runs the main loop until `done` holds; false when it still does not after a few seconds.
bool run_until(const std::function<bool()>& done) {
  bool timed_out = false;
  const SourceId limit(g_timeout_add_seconds(
      5,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_CONTINUE;
      },
      &timed_out));
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// A timer on an owner of its own, started after the one under test and due after it: once it has
// run, the one under test has had its chance.
struct LaterTimer {
  explicit LaterTimer(milliseconds delay)
      : owner(std::make_shared<Owner>()),
        timer(after<Owner>(owner, delay, "a later timer", [](Owner& o) { ++o.runs; })) {}
  [[nodiscard]] bool ran() const { return owner->runs > 0; }

  std::shared_ptr<Owner> owner;
  SourceId timer;
};

TEST(After, RunsOnTheOwnerOnceDueAndIsThenNoLongerPending) {
  const GLibComplaints complaints;
  auto owner = std::make_shared<Owner>();
  const auto started = std::chrono::steady_clock::now();
  owner->timer = after<Owner>(owner, milliseconds(30), "a test timer", [](Owner& o) {
    ++o.runs;
    o.pending_while_running = o.timer.pending();
  });
  EXPECT_TRUE(owner->timer.pending());
  ASSERT_TRUE(run_until([&] { return owner->runs > 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(30));
  EXPECT_EQ(owner->runs, 1);
  EXPECT_FALSE(owner->pending_while_running);
  EXPECT_FALSE(owner->timer.pending());
  // The owner goes with the SourceId of a timer that has run.
  owner.reset();
  EXPECT_TRUE(complaints.heard().empty()) << complaints.heard().front();
}

TEST(After, NeverRunsOnceItsOwnerOrItsSourceIdHasGone) {
  struct Case {
    std::string name;
    // Makes the timer under test go before it is due, by its owner or by its SourceId.
    std::function<void(std::shared_ptr<Owner>&, SourceId&)> drop;
  };
  const std::vector<Case> cases = {
      // The timer held apart from the owner, which goes first: the work must not reach it.
      {"owner gone", [](std::shared_ptr<Owner>& owner, SourceId&) { owner.reset(); }},
      {"owner gone with its SourceId",
       [](std::shared_ptr<Owner>& owner, SourceId& held) {
         owner->timer = std::move(held);
         owner.reset();
       }},
      {"SourceId reset", [](std::shared_ptr<Owner>&, SourceId& held) { held.reset(); }},
      {"SourceId replaced", [](std::shared_ptr<Owner>&, SourceId& held) { held = SourceId(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GLibComplaints complaints;
    int runs = 0;
    // Allocated apart from its reference counts, so that the owner's memory goes with it and ASan
    // sees any touch after that.
    std::shared_ptr<Owner> owner(new Owner());
    SourceId held = after<Owner>(owner, milliseconds(10), "a test timer", [&runs](Owner& o) {
      ++o.runs;
      ++runs;
    });
    c.drop(owner, held);
    const LaterTimer later(milliseconds(40));
    ASSERT_TRUE(run_until([&] { return later.ran(); }));
    EXPECT_EQ(runs, 0);
    held.reset();
    EXPECT_TRUE(complaints.heard().empty()) << complaints.heard().front();
  }
}

TEST(After, ItsOwnWorkMayStartItAgainStopItOrLetItsOwnerGo) {
  using Work = std::function<void(Owner&)>;
  struct Case {
    std::string name;
    // What the timer's work does once it has counted the run, given its owner, the one reference
    // to it outside and the work itself.
    std::function<void(Owner&, std::shared_ptr<Owner>&, const Work&)> then;
    int expected_runs;
  };
  const std::vector<Case> cases = {
      {"started again into its own SourceId",
       [](Owner& o, std::shared_ptr<Owner>&, const Work& work) {
         if (o.runs < 3) o.timer = after<Owner>(o.weak_from_this(), milliseconds(5), "a test timer", work);
       },
       3},
      {"stopped", [](Owner& o, std::shared_ptr<Owner>&, const Work&) { o.timer.reset(); }, 1},
      // The owner, and the SourceId in it, go as soon as the work is done.
      {"owner let go", [](Owner&, std::shared_ptr<Owner>& outside, const Work&) { outside.reset(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GLibComplaints complaints;
    auto owner = std::make_shared<Owner>();
    const std::weak_ptr<Owner> weak = owner;
    int runs = 0;
    const Work work = [&](Owner& o) {
      runs = ++o.runs;
      c.then(o, owner, work);
    };
    owner->timer = after<Owner>(owner, milliseconds(5), "a test timer", work);
    const LaterTimer later(milliseconds(80));
    ASSERT_TRUE(run_until([&] { return later.ran(); }));
    EXPECT_EQ(runs, c.expected_runs);
    if (owner) {
      EXPECT_FALSE(owner->timer.pending());
    }
    owner.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(complaints.heard().empty()) << complaints.heard().front();
  }
}

}  // namespace
}  // namespace platform::gtk
