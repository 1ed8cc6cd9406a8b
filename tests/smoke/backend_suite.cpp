// The backend suite (tests/support/backend_suite.hpp) against the GTK backend. Without
// arguments it runs each case in a process of its own (this program again, the case's name as
// its argument), so each starts from a fresh application as it does on the fake. Run under Xvfb
// by run_checked.sh beside it.
//
// Output lines start with "SUITE "; the last is "SUITE RESULT ok" or "SUITE RESULT failed".
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

#include "backend_suite.hpp"
#include "pages.hpp"
#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/gtk.hpp"

namespace {

// Main thread only: where the backend's window events go while a case runs.
std::function<void(platform::Window&, platform::WindowEvent&)> window_events;

class GtkDriver : public backend_suite::Driver {
 public:
  // Runs the main loop, nested in the task that runs the case, until the condition holds.
  bool wait_until(const std::function<bool()>& done) override {
    constexpr gint64 kBoundUs = 10 * G_USEC_PER_SEC;
    const gint64 deadline = g_get_monotonic_time() + kBoundUs;
    // Wakes the loop to look at the time when nothing else happens.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      held = done();
    }
    g_source_remove(tick);
    return held;
  }
  void on_window_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler) override {
    window_events = std::move(handler);
  }
  // Toplevels the toolkit holds, so a window built but missing from the backend's table counts.
  int built_windows(const std::string& title) override {
    GList* all = gtk_window_list_toplevels();
    int count = 0;
    for (GList* it = all; it != nullptr; it = it->next) {
      const char* shown = gtk_window_get_title(GTK_WINDOW(it->data));
      if (shown != nullptr && title == shown) ++count;
    }
    g_list_free(all);
    return count;
  }
};

const backend_suite::Case* find_case(const std::string& name) {
  for (const auto& c : backend_suite::cases()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Each case in a child process; every one must pass.
int run_every_case() {
  bool ok = true;
  for (const auto& c : backend_suite::cases()) {
    gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(c.name.c_str()), nullptr};
    gint status = -1;
    GError* error = nullptr;
    std::fflush(stdout);
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, nullptr, nullptr,
                      &status, &error)) {
      std::printf("SUITE FAIL %s: not started: %s\n", c.name.c_str(), error->message);
      g_error_free(error);
      ok = false;
      continue;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("SUITE FAIL %s: wait status %d\n", c.name.c_str(), status);
      ok = false;
    }
  }
  std::printf("SUITE RESULT %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return run_every_case();
  const std::string name = argv[1];
  static const backend_suite::Case* const chosen = find_case(name);
  if (chosen == nullptr) {
    std::fprintf(stderr, "SUITE no case named `%s`\n", name.c_str());
    return 2;
  }

  platform::Context context = smoke::two_page_context("io.vemra.desktop.suite", "first");

  platform::AppHandlers handlers;
  handlers.setup = [](platform::App& app) -> platform::Result<void> {
    // A hidden window of its own keeps the process alive while the case closes its windows (the
    // last window's end would end it).
    platform::WindowConfig keeper;
    keeper.label = "suite-keeper";
    keeper.page = backend_suite::kFirstPage;
    keeper.visible = false;
    return app.create_window(std::move(keeper));
  };
  handlers.on_window_event = [](platform::App&, platform::Window& window, platform::WindowEvent& event) {
    if (window_events) window_events(window, event);
  };
  handlers.on_run_event = [](platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    GtkDriver driver;
    backend_suite::Findings findings;
    chosen->run(app, driver, findings);
    window_events = nullptr;
    for (const auto& line : findings.lines()) std::printf("SUITE FAIL %s: %s\n", chosen->name.c_str(), line.c_str());
    const bool ok = findings.lines().empty();
    if (ok) std::printf("SUITE ok   %s\n", chosen->name.c_str());
    std::fflush(stdout);
    app.exit(ok ? 0 : 1);
  };
  platform::gtk::run(std::move(handlers), std::move(context), argc, argv);
}
