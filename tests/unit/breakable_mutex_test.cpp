/*
 * Tests for BreakableMutex<T>, a lock around one value whose `with(f)` runs `f` on that value. For
 * a void `f`, `with` returns whether `f` ran; otherwise it returns the result in an optional,
 * empty when `f` did not run. If `f` throws, the exception reaches the caller and the mutex stays
 * broken for good. From then on `with` refuses every call without running its function, even one
 * that would throw nothing. The cases cover exact counting across threads, returned and moved-out
 * values, each way of breaking it, and breaking it while other threads are calling.
 */
#include "platform/breakable_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platform::BreakableMutex;

// 8 threads × 5000 increments must end at exactly 40000; a lost update or a refused call would
// leave the total short.
TEST(BreakableMutex, CounterFromManyThreadsReachesTotal) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 5000;
  BreakableMutex<long> counter{0};
  std::atomic<int> refused{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        // For a void function, `with` gives a bool; false here would mean the mutex refused the
        // call.
        if (!counter.with([](long& v) { ++v; })) {
          refused.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(counter.broken());
  // The value function's result comes back wrapped in an optional, so the expected total is
  // optional(40000).
  EXPECT_EQ(counter.with([](long& v) { return v; }), std::optional<long>(kThreads * kIncrements));
}

TEST(BreakableMutex, ValueFunctionsReturnTheirResult) {
  BreakableMutex<std::string> slot{"first"};

  // Compare, then replace and hand back the old value.
  EXPECT_EQ(slot.with([](std::string& v) { return v == "first"; }), std::optional<bool>(true));
  // std::exchange stores "second" and returns "first", so the old value leaves through the
  // optional in the same locked call.
  EXPECT_EQ(slot.with([](std::string& v) { return std::exchange(v, "second"); }),
            std::optional<std::string>("first"));
  EXPECT_EQ(slot.with([](std::string& v) { return v; }), std::optional<std::string>("second"));
}

TEST(BreakableMutex, TakesMoveOnlyValueOut) {
  BreakableMutex<std::unique_ptr<int>> slot{std::make_unique<int>(7)};

  // Moving the pointer out leaves the held unique_ptr empty, which the next call checks from
  // inside the lock.
  auto taken = slot.with([](std::unique_ptr<int>& v) { return std::move(v); });
  ASSERT_TRUE(taken.has_value());
  ASSERT_NE(*taken, nullptr);
  EXPECT_EQ(**taken, 7);
  EXPECT_EQ(slot.with([](std::unique_ptr<int>& v) { return v == nullptr; }),
            std::optional<bool>(true));
}

// Thrown by one case to check that breaking does not depend on the thrown type deriving from
// std::exception.
struct NotAStdException {};

struct BreakCase {
  std::string name;
  // Throws from inside `with`; returns normally only if the mutex failed to run it.
  std::function<void(BreakableMutex<std::string>&)> breaker;
};

TEST(BreakableMutex, ThrowingHolderBreaksItForGood) {
  const std::vector<BreakCase> cases = {
      {"void function throws a std::exception",
       [](BreakableMutex<std::string>& m) {
         (void)m.with([](std::string&) { throw std::runtime_error("boom"); });
       }},
      {"value function throws after changing the value half way",
       [](BreakableMutex<std::string>& m) {
         (void)m.with([](std::string& v) -> int {
           // The value is changed before the throw; because the broken mutex refuses every later
           // call, the half-written text can no longer be read.
           v = "half-written";
           throw std::logic_error("boom");
         });
       }},
      {"function throws something that is not a std::exception",
       [](BreakableMutex<std::string>& m) {
         (void)m.with([](std::string&) { throw NotAStdException{}; });
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BreakableMutex<std::string> m{"intact"};
    ASSERT_FALSE(m.broken());

    bool rethrown = false;
    // catch (...) is needed because one case throws a type that is not a std::exception.
    try {
      c.breaker(m);
    } catch (...) {
      rethrown = true;
    }
    EXPECT_TRUE(rethrown) << "the holder's exception must reach its caller";
    EXPECT_TRUE(m.broken());

    bool ran = false;
    // On a broken mutex the void form gives false and the value form gives nullopt, and neither
    // body may set `ran`.
    EXPECT_FALSE(m.with([&](std::string&) { ran = true; }));
    EXPECT_EQ(m.with([&](std::string& v) {
                ran = true;
                return v;
              }),
              std::nullopt);
    EXPECT_FALSE(ran) << "no function may run on a broken mutex";
    EXPECT_TRUE(m.broken());
  }
}

TEST(BreakableMutex, NormalReturnsNeverBreakIt) {
  BreakableMutex<int> m{0};
  // An exception caught inside the function does not leave the critical section abnormally.
  EXPECT_TRUE(m.with([](int& v) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
      v = 1;
    }
  }));
  EXPECT_FALSE(m.broken());
  EXPECT_EQ(m.with([](int& v) { return v; }), std::optional<int>(1));
}

TEST(BreakableMutex, BreakingUnderLoadStopsEveryLaterRun) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  BreakableMutex<long> m{0};
  std::atomic<long> runs{0};
  std::atomic<long> answered{0};
  std::atomic<int> ran_after_refusal{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool refused = false;
      for (int i = 0; i < kCalls; ++i) {
        // Only thread 0 breaks the mutex, at its call 1000 of 2000; `continue` keeps that call out
        // of every count.
        if (t == 0 && i == kCalls / 2) {
          EXPECT_THROW((void)m.with([](long&) { throw std::runtime_error("holder failed"); }),
                       std::runtime_error);
          continue;
        }
        // `runs` counts bodies that executed; `answered` counts calls that returned true, so the
        // two can be compared afterwards.
        const bool ran = m.with([&](long& v) {
          ++v;
          runs.fetch_add(1);
        });
        if (ran) {
          answered.fetch_add(1);
          // `refused` is per thread: any success after this thread's first refusal is counted as a
          // fault.
          if (refused) {
            ran_after_refusal.fetch_add(1);
          }
        } else {
          refused = true;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  EXPECT_TRUE(m.broken());
  EXPECT_EQ(runs.load(), answered.load()) << "`with` said true exactly when its function ran";
  EXPECT_EQ(ran_after_refusal.load(), 0) << "once refused, a thread is never served again";
  // Thread 0 ran half its calls before breaking it and none after.
  EXPECT_GE(runs.load(), kCalls / 2);
  EXPECT_LT(runs.load(), static_cast<long>(kThreads) * kCalls);
}

}  // namespace
