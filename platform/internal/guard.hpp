#pragma once
// Every callback that C code calls (GTK, WebKit, GLib, curl) enters through guarded(): an
// exception never unwinds into C. The line written names the entry point only; exception
// texts may carry page data or secrets and are not printed.
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

inline void report_caught(const char* where) noexcept {
  std::fprintf(stderr, "vemra: an unexpected error was caught in %s\n", where);
}

// Runs fn; on an exception reports it and returns `fallback`.
template <class Fn, class R = std::invoke_result_t<Fn&>>
  requires(!std::is_void_v<R>)
R guarded(const char* where, R fallback, Fn&& fn) noexcept {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    report_caught(where);
    return fallback;
  }
}

template <class Fn>
  requires std::is_void_v<std::invoke_result_t<Fn&>>
void guarded(const char* where, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    report_caught(where);
  }
}

}  // namespace platform
