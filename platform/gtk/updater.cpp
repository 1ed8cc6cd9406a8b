// The updater of the running application, built afresh from the compile-time settings for each
// check or install.
#include "gtk_app.hpp"
#include "platform/archive_updater.hpp"
#include "platform/gtk.hpp"

namespace platform::gtk {

Result<std::unique_ptr<Updater>> GtkApp::make_updater() {
  const auto& plugins = context_.plugins;
  if (!plugins.is_object() || !plugins.contains("updater")) return fail("no updater in the configuration");
  const auto& entry = plugins["updater"];
  if (!entry.is_object() || !entry.contains("endpoints") || !entry["endpoints"].is_array() ||
      entry["endpoints"].empty() || !entry["endpoints"][0].is_string() || !entry.contains("pubkey") ||
      !entry["pubkey"].is_string()) {
    return fail("the updater settings are incomplete");
  }
  UpdaterSettings settings;
  settings.endpoint = entry["endpoints"][0].get<std::string>();
  settings.pubkey = entry["pubkey"].get<std::string>();
  settings.current_version = context_.version_text;
  settings.argv = launch_args_;
  // The next process must become the first instance, so the socket goes before the exec.
  return platform::make_updater(std::move(settings), [] { release_single_instance(); });
}

}  // namespace platform::gtk
