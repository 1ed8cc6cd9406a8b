/*
 * Queues tasks and timers under one mutex and runs nothing on its own: next hands out one runnable
 * function at a time, tasks before timers, and run_pending and advance call it with the mutex
 * released so callbacks can queue more.
 */
#include "manual_tasks.hpp"

#include <algorithm>

namespace fake {

bool ManualTasks::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  return true;
}

platform::Timer ManualTasks::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return platform::Timer{};
  // The handle keeps this token; a cancel after the timer ran, was cancelled or was dropped finds
  // no match and returns false.
  auto token = std::make_shared<int>(0);
  // Negative delays count as zero; order breaks ties, so two timers due at 100 ms run in the order
  // armed.
  timers_.push_back({now_ + std::max(delay, std::chrono::milliseconds::zero()), order_++, std::move(fn), token});
  return platform::Timer{[this, token] {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Armed& a) { return a.token == token; });
    if (it == timers_.end()) return false;  // ran, cancelled or dropped
    dropped = std::move(it->fn);
    timers_.erase(it);
    return true;
  }};
}

std::function<void()> ManualTasks::next() {
  std::lock_guard lock(mutex_);
  if (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.erase(tasks_.begin());
    return task;
  }
  auto due = std::min_element(timers_.begin(), timers_.end(), [](const Armed& a, const Armed& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  // A timer due after the current clock stays; an empty function ends run_pending's loop.
  if (due == timers_.end() || due->due > now_) return {};
  auto fn = std::move(due->fn);
  timers_.erase(due);
  return fn;
}

int ManualTasks::run_pending() {
  int ran = 0;
  while (auto fn = next()) {
    ++ran;
    try {
      fn();
    } catch (...) {
      // The real runtime reports the failure and carries on; so does this one.
    }
  }
  return ran;
}

int ManualTasks::advance(std::chrono::milliseconds by) {
  int ran = run_pending();
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto first = std::min_element(timers_.begin(), timers_.end(),
                                    [](const Armed& a, const Armed& b) { return a.due < b.due; });
      // Example: now 0, advance(100), timers at 30 and 70: the clock goes to 30 and that timer
      // runs, then 70, then nothing is due by 100, so the clock stops at 100.
      if (first == timers_.end() || first->due > target) {
        now_ = target;
        break;
      }
      now_ = std::max(now_, first->due);
    }
    ran += run_pending();
  }
  return ran + run_pending();
}

std::size_t ManualTasks::queued_tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::size_t ManualTasks::waiting_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void ManualTasks::shut_down() {
  std::vector<std::function<void()>> tasks;
  std::vector<Armed> timers;
  {
    std::lock_guard lock(mutex_);
    // Swapping into locals destroys the dropped functions after the lock is released.
    closed_ = true;
    tasks.swap(tasks_);
    timers.swap(timers_);
  }
}

}  // namespace fake
