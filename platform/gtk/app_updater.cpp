// The updater of the running application, built afresh from the compile-time settings for each
// check or install.
#include <chrono>
#include <thread>

#include "gtk_app.hpp"
#include "main_loop.hpp"
#include "internal/archive_updater.hpp"
#include "platform/gtk.hpp"

namespace platform::gtk {

Result<std::unique_ptr<Updater>> GtkApp::make_updater() {
  const auto& plugins = plugin_settings();
  if (!plugins.updater) return fail("no updater in the configuration");
  if (!*plugins.updater) return plugins.updater->error();
  const UpdaterConfig& config = plugins.updater->value();
  UpdaterSettings settings;
  settings.endpoint = config.endpoint;
  settings.pubkey = config.pubkey;
  settings.current_version = context_.version_text;
  settings.argv = launch_args_;
  settings.link_schemes = plugins.link_schemes;
  // The restart leaves through the same exit as a quit; run() starts the new executable at its
  // end, after releasing the single-instance socket for it.
  return platform::make_updater(std::move(settings), [this](std::function<Result<void>()> start) {
    exit_then(std::move(start));
    // The main loop cannot wait for itself; there the exit goes on once this call returns.
    if (on_main_thread()) return;
    // The install's task waits here, without an answer to its page, until the process is
    // replaced (or ends).
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
}

}  // namespace platform::gtk
