#pragma once
// Tasks that run one at a time, in the order they were queued, each as a task of a runner.
//
// A task starts once the one queued before it has ended (returned or thrown), so a task that
// blocks holds one worker at most and the tasks behind it keep their order without holding any.
#include <functional>
#include <memory>

#include "platform/runtime.hpp"

namespace platform {

class SerialTasks {
 public:
  // The runner must outlive every task queued here.
  explicit SerialTasks(TaskRunner& runner);

  // Queues the task behind those already queued; any thread. Once the runner has refused or
  // dropped one of them (it has shut down), none can run: the waiting tasks are dropped, and
  // from then on spawn drops the task and returns false.
  bool spawn(std::function<void()> task);

 private:
  struct Queue;
  struct Turn;
  // Hands the first waiting task to the runner, or leaves the queue idle when none waits.
  static void start_next(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
};

}  // namespace platform
