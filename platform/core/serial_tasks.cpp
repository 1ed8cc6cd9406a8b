#include "platform/serial_tasks.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace platform {

// Shared with the task on the runner, so it stays valid while one of its tasks runs.
struct SerialTasks::Queue {
  explicit Queue(TaskRunner& r) : runner(r) {}

  // No task will run any more: drops the waiting ones (after the lock is released).
  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex);
    closed = true;
    busy = false;
    dropped.swap(waiting);
  }

  TaskRunner& runner;
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  bool busy = false;    // a task of this queue is on the runner, queued or running
  bool closed = false;  // the runner refused or dropped one
};

// One task's turn on the runner. A turn the runner destroys without running it (refused, or
// dropped at shutdown) closes the queue: nothing behind it could run.
struct SerialTasks::Turn {
  Turn(std::shared_ptr<Queue> q, std::function<void()> t) : queue(std::move(q)), task(std::move(t)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    if (!started) queue->close();
  }

  void run() {
    started = true;
    try {
      task();
    } catch (...) {
      start_next(queue);
      throw;  // the runner reports it, as for any task
    }
    start_next(queue);
  }

  std::shared_ptr<Queue> queue;
  std::function<void()> task;
  bool started = false;
};

// Called while busy: by spawn for a task queued on an idle queue, and after each task has ended.
void SerialTasks::start_next(const std::shared_ptr<Queue>& queue) {
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return;
    if (queue->waiting.empty()) {
      queue->busy = false;
      return;
    }
    turn = std::make_shared<Turn>(queue, std::move(queue->waiting.front()));
    queue->waiting.pop_front();
  }
  // A refused turn is destroyed with the runner's copy and this one, closing the queue.
  (void)queue->runner.spawn([turn] { turn->run(); });
}

SerialTasks::SerialTasks(TaskRunner& runner) : queue_(std::make_shared<Queue>(runner)) {}

bool SerialTasks::spawn(std::function<void()> task) {
  {
    std::unique_lock lock(queue_->mutex);
    if (queue_->closed) {
      lock.unlock();
      task = nullptr;  // dropped outside the lock
      return false;
    }
    queue_->waiting.push_back(std::move(task));
    if (queue_->busy) return true;
    queue_->busy = true;
  }
  start_next(queue_);
  std::lock_guard lock(queue_->mutex);
  return !queue_->closed;
}

}  // namespace platform
