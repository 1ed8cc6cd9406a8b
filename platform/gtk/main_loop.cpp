#include "main_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "internal/guard.hpp"

namespace platform::gtk {

void claim_main_thread() {
  // Held for the life of the process: gtk_main() acquires the context again (recursively), and
  // ownership answers "is this the main thread?" before the loop starts as well.
  g_main_context_acquire(g_main_context_default());
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void expect_main_thread([[maybe_unused]] const char* what) {
#ifdef VEMRA_MAIN_THREAD_CHECKS
  if (on_main_thread()) return;
  std::fprintf(stderr, "vemra: %s off the main thread; GTK and WebKit are main-thread only\n", what);
  std::fflush(stderr);
  std::abort();
#endif
}

void post(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  // An idle source at default priority: it never runs inline (unlike g_main_context_invoke on
  // the owner thread) and is not starved by redraws the way a low-priority idle can be.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded("a task posted to the main loop", [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace platform::gtk
