#pragma once
// Work put off on the main loop for an object that may be gone by the time it is due: the timer
// holds the object weakly and does nothing once it is gone, and its owner removes it by dropping
// the SourceId. Main thread only.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "gobject_ptr.hpp"
#include "internal/guard.hpp"

namespace platform::gtk {

// Runs `fn` on `owner` once `delay` has passed, unless the owner is gone by then or the returned
// SourceId was dropped or reset first. While `fn` runs the timer is no longer pending, so `fn` may
// start it again into the same SourceId. `what` names the work in the line written should it throw.
template <class T>
[[nodiscard]] SourceId after(std::weak_ptr<T> owner, std::chrono::milliseconds delay, const char* what,
                             std::type_identity_t<std::function<void(T&)>> fn) {
  struct Due {
    std::weak_ptr<T> owner;
    const char* what;
    std::function<void(T&)> fn;
  };
  auto due = std::make_unique<Due>(Due{.owner = std::move(owner), .what = what, .fn = std::move(fn)});
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
  const guint id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        // Removed before the work, not after: the work may start the timer again, and the owner's
        // SourceId, reset or dropped meanwhile, must find nothing left to remove. GLib keeps `data`
        // until the callback has returned.
        g_source_destroy(g_main_current_source());
        auto& due = *static_cast<Due*>(data);
        if (auto target = due.owner.lock()) guarded(due.what, [&] { due.fn(*target); });
        return G_SOURCE_REMOVE;
      },
      due.release(), [](gpointer data) { delete static_cast<Due*>(data); });
  return SourceId(id);
}

}  // namespace platform::gtk
