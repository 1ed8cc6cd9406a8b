// The two single-slot outboxes: the question for Mirl (wall clock, 1800 s) and the sign-in
// outcome (monotonic clock, 600 s).
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "auth/outbox.hpp"
#include "quick_ask.hpp"

namespace {

using namespace std::chrono_literals;
using vemra::auth::AuthOutbox;
using vemra::auth::AuthOutcome;

TEST(QuickAskOutbox, DeliversOnlyYoungQuestionsOnce) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    bool delivered;
  };
  const Case cases[] = {
      {"at once", 0ms, true},
      {"1799 s", 1799s, true},
      {"1799.9 s counts as 1799", 1799900ms, true},
      {"1800 s", 1800s, false},
      {"an hour", 3600s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClocks clocks;
    vemra::QuickAskOutbox outbox(clocks);
    outbox.put("What is on my calendar?");
    clocks.advance(c.wait);
    auto got = outbox.take();
    EXPECT_EQ(got.has_value(), c.delivered);
    if (c.delivered) EXPECT_EQ(*got, "What is on my calendar?");
    EXPECT_FALSE(outbox.take().has_value()) << "the slot is empty after any take";
  }
}

TEST(QuickAskOutbox, NewerQuestionReplacesOlderAndClockGoingBackLosesIt) {
  platform::ManualClocks clocks;
  vemra::QuickAskOutbox outbox(clocks);
  EXPECT_FALSE(outbox.take().has_value());
  outbox.put("first");
  outbox.put("second");
  EXPECT_EQ(outbox.take(), "second");

  outbox.put("lost");
  clocks.set_wall(clocks.wall() - 1s);
  EXPECT_FALSE(outbox.take().has_value());
  EXPECT_FALSE(outbox.take().has_value());
}

TEST(QuickAskOutbox, BrokenLockDropsPutsAndAnswersNothing) {
  vemra::QuickAskOutbox outbox;
  outbox.put("kept behind the broken lock");
  EXPECT_THROW((void)outbox.slot().with([](auto&) -> int { throw std::runtime_error("holder died"); }),
               std::runtime_error);
  outbox.put("dropped");
  EXPECT_FALSE(outbox.take().has_value());
}

AuthOutcome tokens() { return AuthOutcome::tokens({"id.jwt", "access.jwt", "refresh"}); }

TEST(AuthOutbox, DeliversOnlyOutcomesYoungerThan600SecondsOfUptime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds uptime;
    std::chrono::hours wall_jump;
    bool delivered;
  };
  const Case cases[] = {
      {"at once", 0ms, 0h, true},
      {"599.9 s", 599900ms, 0h, true},
      {"600 s", 600s, 0h, false},
      {"date moved a day forward, little uptime", 10s, 24h, true},
      {"date moved back", 10s, -24h, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClocks clocks;
    AuthOutbox outbox(clocks);
    outbox.put(tokens());
    clocks.advance(c.uptime);
    clocks.set_wall(clocks.wall() + c.wall_jump);
    EXPECT_EQ(outbox.take().has_value(), c.delivered);
    EXPECT_FALSE(outbox.take().has_value());
  }
}

TEST(AuthOutbox, SecondPutReplacesFirstAndBrokenLockDropsEverything) {
  AuthOutbox outbox;
  outbox.put(tokens());
  outbox.put(AuthOutcome::error("Sign-in was cancelled"));
  auto got = outbox.take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(vemra::auth::to_json(*got).dump(), R"({"kind":"error","message":"Sign-in was cancelled"})");

  outbox.put(tokens());
  EXPECT_THROW((void)outbox.slot().with([](auto&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  outbox.put(tokens());
  EXPECT_FALSE(outbox.take().has_value());
}

TEST(AuthOutcome, JsonHasKindFirstAndExactKeys) {
  EXPECT_EQ(vemra::auth::to_json(tokens()).dump(),
            R"({"kind":"tokens","tokens":{"idToken":"id.jwt","accessToken":"access.jwt","refreshToken":"refresh"}})");
  EXPECT_EQ(vemra::auth::to_json(AuthOutcome::error("Invalid \"state\"")).dump(),
            R"({"kind":"error","message":"Invalid \"state\""})");
}

TEST(QuickAsk, BundledPageIsOnlyOurSchemeOnLocalhost) {
  struct Case {
    const char* url;
    bool bundled;
  };
  const Case cases[] = {
      {"vemra://localhost/quick-ask.html", true},
      {"vemra://localhost:8080/quick-ask.html", false},
      {"VEMRA://localhost/x", true},
      {"vemra://LOCALHOST/x", false},  // a host of our scheme is compared as written
      {"vemra://user@localhost/x", false},
      {"vemra://other/quick-ask.html", false},
      {"http://vemra.localhost/quick-ask.html", false},
      {"https://vemra.localhost/quick-ask.html", false},
      {"https://127.0.0.2:47443/", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(vemra::quick_ask::is_bundled_page(c.url), c.bundled);
  }
}

}  // namespace
