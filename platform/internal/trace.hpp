#pragma once
// Start-up trace for the benchmarks (bench/startup/trace.py). Built into test builds only
// (VEMRA_STARTUP_TRACE): there, when the environment variable VEMRA_TRACE names a file, each mark
// appends one line "<CLOCK_MONOTONIC in ms> <what>" to it. In other builds both functions are
// empty inline stubs, so a mark costs nothing and the program reads no variable of its own.
#include <string_view>

namespace platform {

#ifdef VEMRA_STARTUP_TRACE
// Whether marks are being written; callers test it before building a mark's text.
[[nodiscard]] bool tracing();
void trace(std::string_view what);
#else
[[nodiscard]] constexpr bool tracing() { return false; }
inline void trace(std::string_view) {}
#endif

}  // namespace platform
