#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Runtime;
using platform::Timer;
using Clock = std::chrono::steady_clock;

// Waits are long so slow machines and sanitizers never fail a test by time alone.
constexpr auto kLongWait = 60s;

// A latch whose wait gives up after a while instead of hanging the test run.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}

  void arrive() {
    std::lock_guard lock(mutex_);
    if (--left_ <= 0) {
      changed_.notify_all();
    }
  }

  [[nodiscard]] bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLongWait, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int left_;
};

// Helpers are declared before the Runtime in each test, so the runtime (whose destructor joins its
// workers) is destroyed first and no task outlives what it refers to.

TEST(Runtime, EverySpawnedTaskRunsExactlyOnce) {
  constexpr int kTasks = 1000;
  std::vector<std::atomic<int>> runs(kTasks);
  Countdown done(kTasks);
  Runtime rt(4);

  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(rt.spawn([&runs, &done, i] {
      runs[i].fetch_add(1);
      done.arrive();
    }));
  }
  ASSERT_TRUE(done.wait());
  rt.shutdown();

  for (int i = 0; i < kTasks; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

struct FailingWork {
  std::string name;
  std::function<void(Runtime&, std::function<void()>)> submit;
};

TEST(Runtime, FailingWorkIsReportedWithoutDetailsAndTheWorkerCarriesOn) {
  const std::vector<FailingWork> cases = {
      {"task throws a std::exception",
       [](Runtime& rt, std::function<void()> fn) { ASSERT_TRUE(rt.spawn(std::move(fn))); }},
      {"timer function throws a std::exception",
       [](Runtime& rt, std::function<void()> fn) { (void)rt.after(0ms, std::move(fn)); }},
  };
  const std::vector<std::pair<std::string, std::function<void()>>> throwers = {
      {"std::runtime_error", [] { throw std::runtime_error("secret-token-123"); }},
      {"a non-std type", [] { throw std::string("secret-token-123"); }},
  };

  for (const auto& c : cases) {
    for (const auto& [thrown, thrower] : throwers) {
      SCOPED_TRACE(c.name + ", throwing " + thrown);
      Countdown after_failure(1);
      // One worker: if the failure killed it, nothing else could run.
      Runtime rt(1);

      testing::internal::CaptureStderr();
      c.submit(rt, thrower);
      // Later than the failing work by deadline, so it runs after it on the single worker.
      (void)rt.after(200ms, [&] { after_failure.arrive(); });
      const bool carried_on = after_failure.wait();
      const std::string err = testing::internal::GetCapturedStderr();

      EXPECT_TRUE(carried_on);
      EXPECT_EQ(err, "runtime: a background task failed\n");
      EXPECT_EQ(err.find("secret"), std::string::npos);
    }
  }
}

TEST(Runtime, TimersFireInDeadlineOrderAndNeverEarly) {
  // Deadlines 100 ms apart and armed out of order; a single worker so firing order is observable.
  const std::vector<int> delays_ms = {300, 0, 500, 100, 400, 200};
  struct Firing {
    int delay_ms;
    Clock::duration waited;
  };
  std::mutex mutex;
  std::vector<Firing> firings;
  Countdown done(static_cast<int>(delays_ms.size()));
  Runtime rt(1);

  for (int delay : delays_ms) {
    const auto armed_at = Clock::now();
    (void)rt.after(std::chrono::milliseconds(delay), [&, delay, armed_at] {
      const auto waited = Clock::now() - armed_at;
      std::lock_guard lock(mutex);
      firings.push_back({delay, waited});
      done.arrive();
    });
  }
  ASSERT_TRUE(done.wait());
  rt.shutdown();

  std::vector<int> order;
  for (const auto& f : firings) {
    order.push_back(f.delay_ms);
    EXPECT_GE(f.waited, std::chrono::milliseconds(f.delay_ms)) << "timer of " << f.delay_ms << " ms";
  }
  std::vector<int> expected = delays_ms;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);
}

TEST(Runtime, CancelledTimerNeverFiresAndReleasesItsFunction) {
  auto token = std::make_shared<int>(0);
  std::atomic<bool> cancelled_ran{false};
  Countdown sentinel_fired(1);
  Runtime rt(1);

  Timer doomed = rt.after(100ms, [token, &cancelled_ran] { cancelled_ran = true; });
  const Timer same = doomed;
  Timer sentinel = rt.after(300ms, [&] { sentinel_fired.arrive(); });
  ASSERT_EQ(token.use_count(), 2);

  EXPECT_TRUE(doomed.cancel());
  EXPECT_EQ(token.use_count(), 1) << "cancel releases the function at once, not at the deadline";
  EXPECT_FALSE(Timer(same).cancel()) << "copies share one timer, cancelled once";

  // The sentinel's deadline is later, so on the single worker the cancelled one would have run first.
  ASSERT_TRUE(sentinel_fired.wait());
  EXPECT_FALSE(cancelled_ran.load());
  EXPECT_FALSE(sentinel.cancel()) << "a timer that already ran cannot be cancelled";
  EXPECT_FALSE(Timer{}.cancel());
}

TEST(Runtime, CancelRacingWithExpiryEitherRunsOrCancels) {
  constexpr int kTimers = 200;
  constexpr int kPerMillisecond = 20;
  std::vector<std::atomic<bool>> ran(kTimers);
  std::vector<bool> cancelled(kTimers);
  Countdown sentinel_fired(1);
  Runtime rt(1);

  const auto armed_at = Clock::now();
  std::vector<Timer> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(
        rt.after(std::chrono::milliseconds(i / kPerMillisecond), [&ran, i] { ran[i] = true; }));
  }
  // Each cancel comes close to its timer's deadline, so some land before and some after it fires.
  for (int i = 0; i < kTimers; ++i) {
    std::this_thread::sleep_until(armed_at + std::chrono::milliseconds(i / kPerMillisecond));
    cancelled[i] = timers[i].cancel();
  }
  // Later than all of them by deadline: once it has run, every other handler has been through.
  (void)rt.after(200ms, [&] { sentinel_fired.arrive(); });
  ASSERT_TRUE(sentinel_fired.wait());

  for (int i = 0; i < kTimers; ++i) {
    EXPECT_NE(ran[i].load(), cancelled[i]) << "timer " << i << " must run or be cancelled, not both";
    EXPECT_FALSE(timers[i].cancel()) << "timer " << i;
  }
}

// A repeating schedule: each run arms the next one, including from the worker thread.
TEST(Runtime, AWaitingTimerHoldsNoWorker) {
  Runtime rt(1);
  std::atomic<bool> fired{false};
  (void)rt.after(std::chrono::hours(6), [&] { fired = true; });
  Countdown ran(1);
  ASSERT_TRUE(rt.spawn([&] { ran.arrive(); }));
  EXPECT_TRUE(ran.wait()) << "the only worker is free while the timer waits";
  EXPECT_FALSE(fired.load());
  rt.shutdown();
}

TEST(Runtime, RearmingAtTheEndOfEachRunRepeats) {
  struct Ticker {
    Runtime* rt = nullptr;
    Countdown* done = nullptr;
    std::mutex mutex;  // `next` is assigned by one run while the next may already be firing
    int left = 5;
    Clock::time_point started;
    Timer next;
    void arm() {
      std::lock_guard lock(mutex);
      next = rt->after(20ms, [this] { tick(); });
    }
    void tick() {
      bool last = false;
      {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(next.cancel()) << "the running timer cannot be cancelled from inside itself";
        last = --left == 0;
      }
      if (last) {
        done->arrive();
      } else {
        arm();
      }
    }
  };
  Countdown done(1);
  Ticker ticker;
  Runtime rt(2);
  ticker.rt = &rt;
  ticker.done = &done;

  ticker.started = Clock::now();
  ticker.arm();
  ASSERT_TRUE(done.wait());
  const auto elapsed = Clock::now() - ticker.started;
  rt.shutdown();

  EXPECT_EQ(ticker.left, 0);
  EXPECT_GE(elapsed, 5 * 20ms);
}

TEST(Runtime, ShutdownDropsPendingTimersPromptlyAndTakesNothingAfter) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  Runtime rt(2);

  std::vector<Timer> timers;
  for (int i = 0; i < 10; ++i) {
    timers.push_back(rt.after(1h, [token, &ran] { ++ran; }));
  }
  ASSERT_EQ(token.use_count(), 11);

  const auto started = Clock::now();
  rt.shutdown();
  EXPECT_LT(Clock::now() - started, 30s) << "shutdown must not wait for pending timers";

  EXPECT_EQ(token.use_count(), 1) << "dropped timers release their functions";
  for (auto& timer : timers) {
    EXPECT_FALSE(timer.cancel()) << "already dropped by shutdown";
  }

  EXPECT_FALSE(rt.spawn([token, &ran] { ++ran; }));
  Timer late = rt.after(0ms, [token, &ran] { ++ran; });
  EXPECT_FALSE(late.cancel());
  EXPECT_EQ(token.use_count(), 1) << "work offered after shutdown is dropped at once";

  rt.shutdown();  // idempotent
  EXPECT_EQ(ran.load(), 0);
}

TEST(Runtime, ShutdownWaitsForRunningTaskAndDropsQueuedOnes) {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  auto token = std::make_shared<int>(0);
  Countdown started(1);
  Runtime rt(1);

  ASSERT_TRUE(rt.spawn([&] {
    started.arrive();
    std::unique_lock lock(mutex);
    opened.wait_for(lock, kLongWait, [&] { return open; });
    running_finished = true;
  }));
  ASSERT_TRUE(started.wait());
  ASSERT_TRUE(rt.spawn([token, &queued_ran] { queued_ran = true; }));

  // Closed before the running task may end, so the queued one can never start.
  rt.close();
  EXPECT_FALSE(rt.spawn([] {})) << "closed means no new work";
  bool finished_when_shutdown_returned = false;
  std::thread stopper([&] {
    rt.shutdown();
    finished_when_shutdown_returned = running_finished.load();
  });
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  stopper.join();

  EXPECT_TRUE(finished_when_shutdown_returned) << "shutdown returns only after the running task";
  EXPECT_FALSE(queued_ran.load());
  EXPECT_EQ(token.use_count(), 1);
}

TEST(Runtime, WorkerCount) {
  const std::size_t expected = std::max<std::size_t>(std::thread::hardware_concurrency(), platform::kMinWorkers);
  EXPECT_EQ(platform::default_worker_count(), expected);
  EXPECT_EQ(Runtime().worker_count(), expected);
  EXPECT_EQ(platform::runtime().worker_count(), expected);

  constexpr std::size_t floor = platform::kMinWorkers;
  const std::vector<std::pair<std::size_t, std::size_t>> cpus_to_workers = {
      {0, floor}, {1, floor}, {floor, floor}, {floor + 1, floor + 1}, {64, 64}};
  for (const auto& [cpus, workers] : cpus_to_workers) {
    SCOPED_TRACE(cpus);
    EXPECT_EQ(platform::worker_count_for(cpus), workers);
  }

  const std::vector<std::pair<std::size_t, std::size_t>> requested_to_actual = {{0, 1}, {1, 1}, {3, 3}};
  for (const auto& [requested, actual] : requested_to_actual) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(Runtime(requested).worker_count(), actual);
  }
}

// A small VM with one CPU: a task waiting on a service that never answers (a hung keyring) must not
// hold up the background work queued after it.
TEST(Runtime, OnAOneCpuMachineASecondTaskRunsWhileTheFirstBlocks) {
  std::promise<void> release;
  const auto released = release.get_future().share();
  Countdown blocked(1);
  Countdown second_ran(1);
  Runtime rt(platform::worker_count_for(1));

  ASSERT_TRUE(rt.spawn([&blocked, released] {
    blocked.arrive();
    released.wait();
  }));
  // No early return until the first task is released: the runtime's destructor joins it.
  const bool started = blocked.wait();
  const bool spawned = rt.spawn([&] { second_ran.arrive(); });
  const bool ran = spawned && second_ran.wait();
  release.set_value();
  ASSERT_TRUE(started);
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(ran) << "the blocked task held the only worker";
}

TEST(Runtime, AllWorkersRunTasksAtTheSameTime) {
  std::mutex mutex;
  std::condition_variable arrived_changed;
  std::set<std::thread::id> threads;
  std::atomic<int> saw_everyone{0};
  Countdown done(static_cast<int>(platform::default_worker_count()));
  Runtime rt;
  const auto workers = rt.worker_count();

  // Each task waits until every other has arrived: that only completes if all run at once.
  for (std::size_t i = 0; i < workers; ++i) {
    ASSERT_TRUE(rt.spawn([&] {
      {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        arrived_changed.notify_all();
        if (arrived_changed.wait_for(lock, kLongWait, [&] { return threads.size() == workers; })) {
          ++saw_everyone;
        }
      }
      done.arrive();
    }));
  }
  ASSERT_TRUE(done.wait());
  rt.shutdown();

  EXPECT_EQ(saw_everyone.load(), static_cast<int>(workers));
  EXPECT_EQ(threads.size(), workers);
}

TEST(Runtime, ProcessRuntimeIsCreatedOnceAndRunsTasks) {
  // Shared: the process runtime outlives this test.
  auto done = std::make_shared<Countdown>(1);
  EXPECT_EQ(&platform::runtime(), &platform::runtime());
  ASSERT_TRUE(platform::runtime().spawn([done] { done->arrive(); }));
  EXPECT_TRUE(done->wait());
}

}  // namespace
