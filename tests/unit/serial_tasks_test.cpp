// Serial tasks: one at a time and in order on the real runtime's workers, a blocked task holding
// one worker only, a failing task not stopping the queue, and a runner that shuts down.
#include "platform/serial_tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "manual_tasks.hpp"
#include "platform/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Runtime;
using platform::SerialTasks;

// Long, so slow machines and sanitizers never fail a test by time alone.
constexpr auto kLongWait = 60s;

// Helpers are declared before the Runtime in each test, so the runtime (whose destructor joins its
// workers) is destroyed first and no task outlives what it refers to.

TEST(SerialTasks, RunOneAtATimeInTheOrderEachThreadQueuedThem) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> all_done;
  std::atomic<int> left{kThreads * kPerThread};
  Runtime rt(4);
  SerialTasks serial(rt);

  std::vector<std::thread> queuers;
  for (int t = 0; t < kThreads; ++t) {
    queuers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        EXPECT_TRUE(serial.spawn([&, t, i] {
          const int now = ++running;
          int seen_most = most.load();
          while (now > seen_most && !most.compare_exchange_weak(seen_most, now)) {
          }
          std::this_thread::yield();  // room for a second task to start, if one could
          {
            std::lock_guard lock(mutex);
            seen[t].push_back(i);
          }
          --running;
          if (--left == 0) all_done.set_value();
        }));
      }
    });
  }
  for (auto& queuer : queuers) queuer.join();
  ASSERT_EQ(all_done.get_future().wait_for(kLongWait), std::future_status::ready);

  EXPECT_EQ(most.load(), 1) << "two tasks ran at once";
  std::lock_guard lock(mutex);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
  }
}

// Two workers: the first task blocks one, the task queued behind it holds none, so a task of the
// runner itself still runs; the second runs once the first has ended.
TEST(SerialTasks, ABlockedTaskHoldsOneWorkerAndTheWaitingOnesNone) {
  std::promise<void> release, blocked_started, plain_ran, second_ran;
  auto release_future = release.get_future().share();
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_after_first{false};
  Runtime rt(2);
  SerialTasks serial(rt);

  ASSERT_TRUE(serial.spawn([&] {
    blocked_started.set_value();
    release_future.wait();
    first_ended = true;
  }));
  ASSERT_TRUE(serial.spawn([&] {
    second_after_first = first_ended.load();
    second_ran.set_value();
  }));
  ASSERT_EQ(blocked_started.get_future().wait_for(kLongWait), std::future_status::ready);
  ASSERT_TRUE(rt.spawn([&] { plain_ran.set_value(); }));

  const bool plain_in_time = plain_ran.get_future().wait_for(kLongWait) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(plain_in_time) << "the runner had no free worker";
  ASSERT_EQ(second_ran.get_future().wait_for(kLongWait), std::future_status::ready);
  EXPECT_TRUE(second_after_first) << "the second task did not wait for the first";
}

TEST(SerialTasks, AFailingTaskDoesNotStopTheQueue) {
  fake::ManualTasks runner;
  SerialTasks serial(runner);
  std::vector<int> ran;
  ASSERT_TRUE(serial.spawn([&] { ran.push_back(1); }));
  ASSERT_TRUE(serial.spawn([&] {
    ran.push_back(2);
    throw std::runtime_error("failed");
  }));
  ASSERT_TRUE(serial.spawn([&] { ran.push_back(3); }));
  EXPECT_EQ(runner.queued_tasks(), 1u) << "only the first is on the runner";
  EXPECT_EQ(runner.run_pending(), 3);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // Idle again: the next task goes straight to the runner.
  ASSERT_TRUE(serial.spawn([&] { ran.push_back(4); }));
  EXPECT_EQ(runner.run_pending(), 1);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// What the runner drops is destroyed without running, the waiting tasks with it, and the queue
// takes nothing after.
TEST(SerialTasks, ARunnerThatShutsDownDropsTheQueue) {
  struct Case {
    const char* name;
    bool shut_before_first;
  };
  for (const auto& c : {Case{"shut down while a task is on the runner", false},
                        Case{"shut down before anything was queued", true}}) {
    SCOPED_TRACE(c.name);
    fake::ManualTasks runner;
    SerialTasks serial(runner);
    int ran = 0;
    auto first = std::make_shared<int>(0);
    auto second = std::make_shared<int>(0);
    std::weak_ptr<int> first_alive = first, second_alive = second;

    if (c.shut_before_first) runner.shut_down();
    const bool first_taken = serial.spawn([&ran, token = std::move(first)] { ++ran; });
    const bool second_taken = serial.spawn([&ran, token = std::move(second)] { ++ran; });
    EXPECT_EQ(first_taken, !c.shut_before_first);
    EXPECT_EQ(second_taken, !c.shut_before_first);
    if (!c.shut_before_first) runner.shut_down();

    EXPECT_TRUE(first_alive.expired());
    EXPECT_TRUE(second_alive.expired());
    auto later = std::make_shared<int>(0);
    std::weak_ptr<int> later_alive = later;
    EXPECT_FALSE(serial.spawn([&ran, token = std::move(later)] { ++ran; }));
    EXPECT_TRUE(later_alive.expired());
    EXPECT_EQ(runner.run_pending(), 0);
    EXPECT_EQ(ran, 0);
  }
}

}  // namespace
