#include "quit_signals.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/guard.hpp"

namespace platform::gtk {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

constexpr std::int64_t kNoSignalYet = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMergeNs = std::chrono::nanoseconds(kQuitSignalsMerge).count();

// When the first quit signal came, on CLOCK_MONOTONIC (nanoseconds); read and written inside the
// signal handler: lock-free, so async-signal-safe.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
std::atomic<std::int64_t> first_signal_at{kNoSignalYet};
// The pipe's write end, which wakes the main loop; set before any handler is installed and kept
// open for the life of the process.
int wake_fd = -1;

// clock_gettime is async-signal-safe.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Not GLib's own signal sources: those take every signal to the main loop, so a late signal
// could not end a process whose main loop is held by the exit work (or by anything else).
void on_quit_signal(int signal_number) {
  const int saved = errno;
  const std::int64_t now = monotonic_ns();
  std::int64_t first = kNoSignalYet;
  if (first_signal_at.compare_exchange_strong(first, now)) {
    const char byte = 1;
    // Only the first signal writes, into an empty pipe.
    [[maybe_unused]] const auto written = write(wake_fd, &byte, 1);
  } else if (now - first >= kMergeNs) {
    _exit(128 + signal_number);
  }
  errno = saved;
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  char byte = 0;
  while (read(fd, &byte, 1) > 0) {
  }
  guarded("a quit signal", [&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;  // once: a further signal never reaches the loop
}

bool ignored_at_start(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

void quit_on_signals(std::function<void()> quit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The signals keep their default action: the process ends without the exit work.
    std::fprintf(stderr, "vemra: quit signals end the process at once: %s\n", std::strerror(errno));
    return;
  }
  wake_fd = fds[1];
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fds[0], G_IO_IN, &on_wake, new std::function<void()>(std::move(quit)),
                     [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kQuitSignals) {
    if (!ignored_at_start(signal_number)) sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace platform::gtk
