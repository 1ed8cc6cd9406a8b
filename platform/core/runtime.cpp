// The async runtime on standalone Asio. Only this file includes Asio; the header stays free of it.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif
// ThreadSanitizer does not model the standalone fences Asio puts around handler calls (GCC warns with
// -Wtsan); the scheduler's mutex already orders the hand-over, so leave them out under it.
#if defined(__SANITIZE_THREAD__)
#define ASIO_DISABLE_FENCED_BLOCK
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ASIO_DISABLE_FENCED_BLOCK
#endif
#endif

#include "platform/runtime.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// What a Timer handle and its armed wait share. `timer` is valid exactly while `phase` is pending:
// every move out of pending clears it under `mutex`, before the Asio timer can be destroyed.
struct TimerState {
  enum class Phase { pending, started, stopped };
  std::mutex mutex;
  Phase phase = Phase::pending;
  std::function<void()> fn;
  asio::steady_timer* timer = nullptr;
};

// A failing task must not end the process. The exception's text may hold secrets, so only the fact is
// reported.
void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    std::fputs("runtime: a background task failed\n", stderr);
  }
}

// Owns the Asio timer while its wait is queued. The wait's handler holds the only reference, so this
// lives until the handler has run or the io_context has dropped it.
struct Armed {
  Armed(asio::io_context& io, std::shared_ptr<TimerState> s) : state(std::move(s)), timer(io) {}

  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

  // Runs before `timer` is destroyed: a wait dropped without running (shutdown) counts as stopped.
  ~Armed() {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state->mutex);
    state->timer = nullptr;
    if (state->phase == TimerState::Phase::pending) {
      state->phase = TimerState::Phase::stopped;
      dropped = std::move(state->fn);
    }
  }

  void fire(const std::error_code& ec) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state->mutex);
      if (ec || state->phase != TimerState::Phase::pending) {
        return;
      }
      state->phase = TimerState::Phase::started;
      state->timer = nullptr;
      fn = std::move(state->fn);
    }
    run_guarded(fn);
  }

  std::shared_ptr<TimerState> state;
  asio::steady_timer timer;
};

bool cancel_timer(TimerState& state) {
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(state.mutex);
  if (state.phase != TimerState::Phase::pending) {
    return false;
  }
  state.phase = TimerState::Phase::stopped;
  dropped = std::move(state.fn);
  // Completes the wait now instead of at the deadline, releasing the Asio timer early.
  state.timer->cancel();
  state.timer = nullptr;
  return true;
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(std::size_t workers) : count(std::max<std::size_t>(workers, 1)) {}

  const std::size_t count;

  // Guards `closed` and every use of `io` by spawn and after, so none can touch it once shutdown began.
  std::mutex gate;
  bool closed = false;
  std::optional<asio::io_context> io{std::in_place};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  std::mutex shutdown_mutex;  // serialises shutdown calls
  std::vector<std::thread> workers;
};

Runtime::Runtime() : Runtime(default_worker_count()) {}

Runtime::Runtime(std::size_t workers) : impl_(std::make_unique<Impl>(workers)) {
  // Keeps run() from returning while there is no work.
  impl_->work.emplace(impl_->io->get_executor());
  try {
    asio::io_context* io = &*impl_->io;
    for (std::size_t i = 0; i < impl_->count; ++i) {
      impl_->workers.emplace_back([io] { io->run(); });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->gate);
  if (impl_->closed) {
    return false;
  }
  asio::post(*impl_->io, [task = std::move(task)]() mutable { run_guarded(task); });
  return true;
}

Timer Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto state = std::make_shared<TimerState>();  // outlives the lock, so fn is never destroyed under it
  state->fn = std::move(fn);
  std::lock_guard lock(impl_->gate);
  if (impl_->closed) {
    return Timer{};
  }
  auto armed = std::make_shared<Armed>(*impl_->io, state);
  state->timer = &armed->timer;  // before the wait starts: nothing else can see `state` yet
  armed->timer.expires_after(std::max(delay, std::chrono::milliseconds::zero()));
  armed->timer.async_wait([armed](const std::error_code& ec) { armed->fire(ec); });
  return Timer{[state = std::move(state)] { return cancel_timer(*state); }};
}

void Runtime::close() {
  std::lock_guard lock(impl_->gate);
  if (impl_->closed) {
    return;
  }
  impl_->closed = true;
  impl_->work.reset();
  impl_->io->stop();  // workers finish their current handler and take no other
}

void Runtime::shutdown() {
  std::lock_guard serial(impl_->shutdown_mutex);
  if (!impl_->io) {
    return;  // shut down already
  }
  close();
  // Not under `gate`: a running task may still call spawn or after, which must see `closed`, not block.
  for (std::thread& worker : impl_->workers) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  // Destroys queued tasks and pending timers without running them.
  impl_->io.reset();
}

std::size_t Runtime::worker_count() const { return impl_->count; }

// The tasks wait on D-Bus services and HTTP (a keyring that hangs or prompts, a probe, an update
// check), so the pool is sized for waiting, not for CPUs: with a floor of several workers, one
// blocked call holds its own worker and the rest go on, even on a one-CPU machine. Repeated sign-in
// clicks do not eat into the floor: the sign-in commands run one at a time in their serial lane, so
// together they hold one worker at most.
std::size_t worker_count_for(std::size_t cpus) { return std::max(cpus, kMinWorkers); }

std::size_t default_worker_count() { return worker_count_for(std::thread::hardware_concurrency()); }

Runtime& runtime() {
  // Joined at process exit, so no task runs while static objects are being destroyed.
  static Runtime instance;
  return instance;
}

}  // namespace platform
