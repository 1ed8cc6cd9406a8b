#pragma once
// A task runner for tests: nothing runs until the test says so, on the test's own thread, and
// timers wait on a clock that only the test moves. Tasks may be queued from any thread; Timer
// handles must not outlive the runner.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime.hpp"

namespace fake {

class ManualTasks final : public platform::TaskRunner {
 public:
  bool spawn(std::function<void()> task) override;
  [[nodiscard]] platform::Timer after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Runs queued tasks and due timers, and whatever those queue, until nothing runnable is left;
  // returns how many ran. A task that throws is counted and its exception dropped, as the real
  // runtime does.
  int run_pending();
  // Moves the clock forward by `by`, running each timer as its deadline comes (in deadline order,
  // with the clock at that deadline), and then what is runnable; returns how many ran.
  int advance(std::chrono::milliseconds by);
  // Tasks queued and not yet run.
  [[nodiscard]] std::size_t queued_tasks() const;
  // Timers neither run nor cancelled.
  [[nodiscard]] std::size_t waiting_timers() const;
  // Like the runtime's shutdown: what is queued is dropped, and later spawns are refused.
  void shut_down();

 private:
  struct Armed {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> fn;
    std::shared_ptr<int> token;  // the identity its Timer handle looks for
  };
  // The next runnable function (a task, or a timer due by now), or an empty one.
  std::function<void()> next();

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::chrono::milliseconds now_{0};
  std::uint64_t order_ = 0;
  std::vector<std::function<void()>> tasks_;
  std::vector<Armed> timers_;
};

}  // namespace fake
