#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "desktop_registration.hpp"
#include "gtk_app.hpp"
#include "main_loop.hpp"
#include "platform/gtk.hpp"
#include "platform/runtime.hpp"
#include "internal/trace.hpp"
#include "quit_signals.hpp"
#include "single_instance.hpp"
#include "tls_trust.hpp"
#include "workarounds.hpp"

namespace platform::gtk {

namespace {

constexpr int kFatalStatus = 101;

// The guard is one per process by nature, and release_single_instance() may be called from
// any thread, so it is reachable process-wide. Set once by run().
struct GuardSlot {
  std::mutex mutex;
  SingleInstance* guard = nullptr;
};

GuardSlot& guard_slot() {
  static GuardSlot slot;
  return slot;
}

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalStatus);
}

// Hands a second launch to the program on a worker of the async runtime, and its links to the
// link handler on the main thread.
void on_second_launch(GtkApp& app, SecondLaunch launch) {
  std::vector<std::string> rest;
  if (launch.args.size() > 1) rest.assign(launch.args.begin() + 1, launch.args.end());
  app.deliver_links(app.links_in(rest));
  runtime().spawn([&app, launch = std::move(launch)]() mutable {
    if (app.handlers().on_second_launch) app.handlers().on_second_launch(app, std::move(launch.args), std::move(launch.cwd));
    // Test builds: a mark once the program is done with it, for checks that it did nothing more.
    trace("second launch handled");
  });
}

// Trace only: a mark for each time the main loop was kept from running for a while, so a trace
// shows where the main thread, not the web process, held a step up.
void trace_main_loop_stalls() {
  constexpr guint kTickMs = 2;
  constexpr gint64 kStallUs = 15000;
  auto* last = new gint64(g_get_monotonic_time());  // lives as long as the process
  g_timeout_add(kTickMs, [](gpointer data) -> gboolean {
    auto& previous = *static_cast<gint64*>(data);
    const gint64 now = g_get_monotonic_time();
    if (now - previous > kStallUs) trace("main loop held " + std::to_string((now - previous) / 1000) + " ms");
    previous = now;
    return G_SOURCE_CONTINUE;
  }, last);
}

void start_when_ready(GtkApp& app) {
  post([&app] {
    trace("setup started");
    std::string failure;
    try {
      if (app.handlers().setup) {
        if (auto done = app.handlers().setup(app); !done) failure = done.message();
      }
    } catch (...) {
      failure = "an unexpected error was caught";
    }
    if (!failure.empty()) fatal("Failed to setup app: error encountered during setup hook: " + failure);
    trace("setup done");
    // Test builds only: the first page is a built-in one, so the test servers' certificates
    // need to be known by the first page of theirs, not before the first window exists.
    trust_test_servers(app.web_context());
    trace("test servers trusted");
    if (app.handlers().on_run_event) app.handlers().on_run_event(app, RunEvent::Ready);
  });
}

}  // namespace

void run(AppHandlers handlers, Context context, int argc, char** argv) {
  workaround::disable_dmabuf_renderer();
  trace("backend started");
  claim_main_thread();

  const std::vector<std::string> args(argv, argv + argc);
  const std::string product = context.product_name.empty() ? "Vemra" : context.product_name;
  const std::string cannot_launch = "Could not launch " + product + ": ";

  std::unique_ptr<SingleInstance> guard;
  auto claimed = SingleInstance::claim(context.identifier, SecondLaunch{args, current_dir()}, guard);
  // Without the guard a second copy would run beside the first: the launch fails like any other
  // plugin that cannot start.
  if (!claimed) fatal(cannot_launch + "the single-instance guard cannot be set up: " + claimed.message());
  if (*claimed == SingleInstance::Outcome::Forwarded) std::exit(0);
  trace("single instance claimed");

  g_set_prgname(context.identifier.c_str());
  g_set_application_name(product.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal(cannot_launch + "the display cannot be opened");
  // Both halves of the windows' WM_CLASS name the application (GDK would capitalise the class),
  // so that the desktop entry's StartupWMClass ties them to their launcher.
  gdk_set_program_class(context.identifier.c_str());
  trace("gtk initialised");
  if (tracing()) trace_main_loop_stalls();

  // Lives until the process ends; nothing outlives it that could reach a freed application.
  auto* app = new GtkApp(std::move(handlers), std::move(context), args);
  trace("application built");
  // Before the first window: its page paints in the desktop's light or dark as soon as it is known.
  app->color_scheme().follow_desktop();
  // Only the first instance: a launch handed over above ends at once.
  register_with_desktop(app->context(), app->plugin_settings().link_schemes);

  if (app->handlers().menu) {
    auto menu = app->handlers().menu(*app);
    if (!menu) fatal(cannot_launch + menu.message());
    if (auto installed = app->set_menu(std::move(*menu)); !installed) {
      fatal(cannot_launch + installed.message());
    }
  }

  if (guard) {
    guard->listen([app](SecondLaunch launch) { on_second_launch(*app, std::move(launch)); });
    std::lock_guard lock(guard_slot().mutex);
    guard_slot().guard = guard.release();  // released at exit or by the updater, never freed
  }

  // The end of the session, a closed terminal or Ctrl+C quit as "Quit" does: window state saved,
  // the exit event sent, status 0.
  quit_on_signals([app] { app->exit(0); });
  start_when_ready(*app);
  gtk_main();

  release_single_instance();
  std::fflush(nullptr);
  // An update asked for this exit: the new executable replaces this process now that the exit
  // work is done and the socket is free for it.
  if (auto start = app->take_restart()) {
    auto started = start();
    std::fprintf(stderr, "vemra: the new version could not be started: %s\n", started.message().c_str());
    std::fflush(stderr);
    std::_Exit(kFatalStatus);  // not exit(): the updater's thread waits for the process to end
  }
  // The exit work is done. Skipping static destructors keeps a request still waiting on the
  // network (a probe, an update check) from holding the process up while the runtime joins.
  std::_Exit(app->exit_status());
}

void release_single_instance() {
  std::lock_guard lock(guard_slot().mutex);
  if (guard_slot().guard != nullptr) guard_slot().guard->release();
}

}  // namespace platform::gtk
