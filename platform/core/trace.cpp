/*
 * Appends timestamped lines to the file named by the VEMRA_TRACE environment variable, and is
 * built only under VEMRA_STARTUP_TRACE. If the variable is unset or empty, or the open fails,
 * tracing() is false and trace() does nothing.
 */
#include "internal/trace.hpp"

#ifdef VEMRA_STARTUP_TRACE

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/unique_fd.hpp"

namespace platform {

namespace {

// Opened once, on the first mark, and written by every thread: one write() per line, appended.
const UniqueFd& trace_file() {
  static const UniqueFd file = [] {
    const char* path = std::getenv("VEMRA_TRACE");
    if (path == nullptr || *path == '\0') return UniqueFd();
    return UniqueFd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  }();
  return file;
}

}  // namespace

bool tracing() { return trace_file().valid(); }

void trace(std::string_view what) {
  const UniqueFd& file = trace_file();
  if (!file.valid()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char stamp[40];
  // Milliseconds on the monotonic clock with three decimals; for example, 12 s and 500000 ns give
  // "12000.500 ".
  std::snprintf(stamp, sizeof stamp, "%.3f ", static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
  std::string line(stamp);
  // Line breaks inside the text become spaces, so each mark stays one line.
  for (char c : what) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  (void)!::write(file.get(), line.data(), line.size());
}

}  // namespace platform

#endif
