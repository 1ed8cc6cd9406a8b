/*
 * Tests for the call bridge: Responder, which delivers one answer per page call to a Sink
 * callback, the check on numeric call ids, and the per-type state registry of the fake app. Copies
 * of a Responder share one answered state. The first resolve or reject wins, and every later
 * answer is dropped. Destroying the last copy without an answer sends one rejection. Recorder
 * gathers what reaches the sink so each case can count the answers.
 */
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "scratch_dir.hpp"

namespace {

// The sink captures `this`, so a Recorder must outlive every Responder that holds its sink; the
// mutex is there because the racing test answers from eight threads.
struct Recorder {
  std::mutex mutex;
  std::vector<platform::Answer> answers;
  platform::Responder::Sink sink() {
    return [this](platform::Answer a) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(a));
    };
  }
};

TEST(Responder, FirstAnswerWinsAndLaterOnesAreDropped) {
  struct Case {
    const char* name;
    std::function<void(const platform::Responder&)> act;
    bool ok;
    std::string json;
  };
  // A resolve is recorded as serialized JSON and a reject as its bare message; for example,
  // rejecting with "Not allowed" gives json "Not allowed" with no quotes.
  const std::vector<Case> cases = {
      {"resolve then reject", [](auto& r) { r.resolve({{"a", 1}}); r.reject("late"); }, true, R"({"a":1})"},
      {"reject then resolve", [](auto& r) { r.reject("Not allowed"); r.resolve_null(); }, false, "Not allowed"},
      {"null", [](auto& r) { r.resolve_null(); r.resolve_null(); }, true, "null"},
      {"key order kept", [](auto& r) {
         nlohmann::ordered_json j;
         j["version"] = "1.0.0";
         j["platform"] = "mac";
         r.resolve(j);
       }, true, R"({"version":"1.0.0","platform":"mac"})"},
      {"invalid UTF-8 does not throw", [](auto& r) { r.resolve(std::string("a\xff")); }, true, "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    {
      platform::Responder r(rec.sink());
      c.act(r);
      EXPECT_TRUE(r.answered());
    }
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0].ok, c.ok);
    EXPECT_EQ(rec.answers[0].json, c.json);
  }
}

TEST(Responder, DroppedUnansweredCallIsRejectedOnce) {
  Recorder rec;
  {
    platform::Responder r(rec.sink());
    // The copy shares the original's state: destroying both gives one rejection, not two.
    platform::Responder copy = r;  // as a task would hold it
  }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_FALSE(rec.answers[0].ok);
  EXPECT_FALSE(rec.answers[0].json.empty());
  EXPECT_EQ(rec.answers[0].json, "The command ended without an answer");
}

TEST(CallId, SafeIntegersFromOneUp) {
  struct Case {
    double id;
    bool valid;
  };
  // Valid ids are whole numbers from 1 to 2^53 − 1, the largest range in which a double holds
  // every integer exactly; 2^53 is already refused, and so is -0.0, which compares equal to 0.
  const Case cases[] = {
      {1, true},
      {2, true},
      {9007199254740991.0, true},  // 2^53 - 1
      {0, false},
      {-0.0, false},
      {-1, false},
      {1.5, false},
      {9007199254740992.0, false},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(platform::valid_call_id(c.id), c.valid);
  }
}

TEST(Responder, RacingAnswersFromManyThreadsGiveExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    Recorder rec;
    {
      platform::Responder r(rec.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        // Each thread captures its own copy of `r`; four resolve and four reject at once, over 50
        // rounds, and exactly one answer may come through.
        threads.emplace_back([r, i] {
          if (i % 2) r.resolve(i); else r.reject("no");
        });
      }
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(rec.answers.size(), 1u) << "round " << round;
  }
}

TEST(StateRegistry, OneValuePerTypeSharedAcrossLookups) {
  struct Counter { int n = 0; };
  struct Other {};
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  // state<T> is null until managed; a second manage of the same type fails, and the first value
  // stays the one every lookup returns.
  EXPECT_EQ(app.state<Counter>(), nullptr);
  ASSERT_TRUE(app.manage(std::make_shared<Counter>()).ok());
  auto second = app.manage(std::make_shared<Counter>());
  EXPECT_FALSE(second.ok());
  app.state<Counter>()->n = 7;
  EXPECT_EQ(app.state<Counter>()->n, 7);
  EXPECT_EQ(app.state<Other>(), nullptr);
}

}  // namespace
