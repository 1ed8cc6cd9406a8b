#pragma once
// The thread model: GTK and WebKit are touched on the main thread only. Work from other threads
// is posted to the main loop; a caller that needs an answer waits a bounded time for it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::gtk {

// Makes the calling thread the owner of the default main context for the rest of the process;
// called once by run() before anything else of the backend.
void claim_main_thread();

[[nodiscard]] bool on_main_thread();

// Test builds end the process with a line naming `what` when this is not the main thread; other
// builds check nothing. For the places where GTK or WebKit objects may be released.
void expect_main_thread(const char* what);

// Runs fn on the main loop later, never inline, from any thread. Exceptions are caught.
void post(std::function<void()> fn);

// How long a thread other than the main one waits for an answer from the main loop.
inline constexpr std::chrono::milliseconds kMainThreadWait{2000};

// Runs fn on the main thread and hands back its value: inline on the main thread; from another
// thread it is posted and waited for at most `timeout` (nullopt on time-out).
template <class T>
[[nodiscard]] std::optional<T> call_on_main(std::function<T()> fn,
                                            std::chrono::milliseconds timeout = kMainThreadWait) {
  if (on_main_thread()) return fn();
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  post([slot, fn = std::move(fn)] {
    T value = fn();
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(value);
    slot->ready.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_for(lock, timeout, [&] { return slot->value.has_value(); })) return std::nullopt;
  return std::move(slot->value);
}

}  // namespace platform::gtk
