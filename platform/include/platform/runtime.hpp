#pragma once
// The async runtime: a pool of worker threads that runs detached tasks and timers.
//
// A task or timer function that throws does not take the process down: the exception is caught and one
// line saying that a task failed goes to stderr (never the exception's text, which may carry secrets).
// Timers wait without holding a worker. A repeating schedule re-arms `after` at the end of each run.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

namespace detail {
struct TimerState;
}

// Handle to a function scheduled with Runtime::after. Copies refer to the same timer. Dropping the
// handle does not cancel the timer.
class Timer {
 public:
  Timer() = default;

  // Stops the timer if its function has not started yet. Returns true when this call stopped it, false
  // when it already started, finished, was cancelled or was dropped by shutdown. A function that is
  // already running is not waited for. Safe from any thread, including from inside a task.
  bool cancel();

 private:
  friend class Runtime;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TimerState> state_;
};

class Runtime {
 public:
  // One worker per logical processor.
  Runtime();
  // `workers` threads (at least one).
  explicit Runtime(std::size_t workers);
  // Shuts down (see shutdown()).
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a detached task. Returns false, dropping the task, once shutdown has begun.
  bool spawn(std::function<void()> task);

  // Runs fn on a worker once `delay` has passed (never earlier). After shutdown has begun, fn is dropped
  // and the returned handle is empty.
  [[nodiscard]] Timer after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Stops the workers and waits for the tasks they are running. Queued tasks and pending timers are
  // dropped without running. Idempotent; must not be called from one of this runtime's tasks.
  void shutdown();

  [[nodiscard]] std::size_t worker_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// max(1, std::thread::hardware_concurrency()).
[[nodiscard]] std::size_t default_worker_count();

// The process's runtime, created on first use; shut down at process exit.
[[nodiscard]] Runtime& runtime();

}  // namespace platform
