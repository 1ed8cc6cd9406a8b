#pragma once
// How a WindowHandle reaches its native window: act() runs an operation (inline on the main
// thread, posted and not waited for from another), query() asks for a value and waits (bounded).
// Both answer "Window unavailable" once the window has gone.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "main_loop.hpp"
#include "native_window.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

template <class Fn>
Result<void> WindowHandle::act(const char* what, Fn fn) {
  if (on_main_thread()) {
    auto native = native_on_main(native_);
    if (!native) return fail(std::string(kWindowUnavailableText));
    return fn(*native);
  }
  post([weak = native_, fn = std::move(fn), what] {
    auto native = native_on_main(weak);
    if (!native) return;
    if (auto done = fn(*native); !done) std::fprintf(stderr, "vemra: %s failed: %s\n", what, done.message().c_str());
  });
  return {};
}

template <class T, class Fn>
Result<T> WindowHandle::query(Fn fn) {
  if (!open()) return fail(std::string(kWindowUnavailableText));
  auto answer = call_on_main<std::optional<T>>([weak = native_, fn]() -> std::optional<T> {
    auto native = native_on_main(weak);
    if (!native) return std::nullopt;
    return fn(*native);
  });
  if (!answer || !answer->has_value()) return fail(std::string(kWindowUnavailableText));
  return std::move(**answer);
}

}  // namespace platform::gtk
