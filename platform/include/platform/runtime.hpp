#pragma once
// In the interface: App::tasks() hands the program its TaskRunner, the one way the program runs
// work in the background.
// The async runtime: a pool of worker threads that runs detached tasks and timers.
//
// A task or timer function that throws does not take the process down: the exception is caught and one
// line saying that a task failed goes to stderr (never the exception's text, which may carry secrets).
// Timers wait without holding a worker. A repeating schedule re-arms `after` at the end of each run.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

// Handle to a function scheduled with TaskRunner::after. Copies refer to the same timer. Dropping the
// handle does not cancel the timer.
class Timer {
 public:
  Timer() = default;
  // `cancel` does what cancel() promises for one runner's timer; copies of the handle share it.
  explicit Timer(std::function<bool()> cancel) : cancel_(std::move(cancel)) {}

  // Stops the timer if its function has not started yet. Returns true when this call stopped it, false
  // when it already started, finished, was cancelled or was dropped by shutdown. A function that is
  // already running is not waited for. Safe from any thread, including from inside a task.
  bool cancel() { return cancel_ ? cancel_() : false; }

 private:
  std::function<bool()> cancel_;
};

// Where the program's background work runs: detached tasks and timers. The process's runtime is
// one; the tests' fake runs them on demand.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;

  // Queues a detached task. Returns false, dropping the task, once the runner has shut down.
  virtual bool spawn(std::function<void()> task) = 0;

  // Runs fn once `delay` has passed (never earlier). After shutdown has begun, fn is dropped and the
  // returned handle is empty.
  [[nodiscard]] virtual Timer after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

class Runtime final : public TaskRunner {
 public:
  // default_worker_count() workers.
  Runtime();
  // `workers` threads (at least one).
  explicit Runtime(std::size_t workers);
  // Shuts down (see shutdown()).
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // On a worker.
  bool spawn(std::function<void()> task) override;
  [[nodiscard]] Timer after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Stops taking and starting work without waiting: from its return on, spawn answers false and
  // after an empty handle, and queued tasks and pending timers will not run. Tasks already running
  // go on. Idempotent; any thread, also a task of this runtime.
  void close();

  // Closes (see close()), waits for the tasks the workers are running, then drops queued tasks and
  // pending timers without running them. Idempotent; must not be called from one of this
  // runtime's tasks.
  void shutdown();

  [[nodiscard]] std::size_t worker_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The fewest workers a pool has, whatever the machine: tasks wait on services far more than they
// compute (see worker_count_for).
inline constexpr std::size_t kMinWorkers = 8;

// Workers for a machine with `cpus` logical processors: one each, and never fewer than kMinWorkers.
[[nodiscard]] std::size_t worker_count_for(std::size_t cpus);

// worker_count_for(std::thread::hardware_concurrency()).
[[nodiscard]] std::size_t default_worker_count();

// The process's runtime, created on first use; shut down at process exit.
[[nodiscard]] Runtime& runtime();

}  // namespace platform
