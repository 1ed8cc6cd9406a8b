#pragma once
// A mutex that owns its value and stays unusable once a holder ended abnormally.
//
// "Abnormally" means an exception left the function run under the lock. The value may then be half
// changed, so nobody sees it again: the exception is rethrown to the caller that caused it, the mutex is
// marked broken for the rest of the process, and every later `with` returns "broken" without running
// its function. Each caller decides what broken means for its operation (fail with a text, drop the
// value, answer nothing).
//
// Hold the lock only for a take / replace / compare; `with` is not re-entrant (calling it again on the
// same mutex from inside `fn` deadlocks).
#include <atomic>
#include <concepts>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// What `with` answers: for a function returning R, the value or nullopt when broken; for a void
// function, true when it ran and false when broken.
template <class R>
using WithResult = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

template <class T>
class BreakableMutex {
 public:
  BreakableMutex()
    requires std::default_initializable<T>
  = default;
  explicit BreakableMutex(T value) : value_(std::move(value)) {}

  BreakableMutex(const BreakableMutex&) = delete;
  BreakableMutex& operator=(const BreakableMutex&) = delete;

  // Runs fn(value) under the lock. Returns "broken" (nullopt / false) without running fn when an
  // earlier holder threw. If fn throws, the mutex breaks and the exception propagates.
  template <class F>
  [[nodiscard]] WithResult<std::invoke_result_t<F&&, T&>> with(F&& fn) {
    using R = std::invoke_result_t<F&&, T&>;
    static_assert(!std::is_reference_v<R>, "return a copy: a reference would outlive the lock");

    std::lock_guard lock(mutex_);
    if (broken_.load(std::memory_order_relaxed)) {
      return {};
    }
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(fn), value_);
        return true;
      } else {
        return std::optional<R>(std::invoke(std::forward<F>(fn), value_));
      }
    } catch (...) {
      broken_.store(true, std::memory_order_release);
      throw;
    }
  }

  [[nodiscard]] bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace platform
