/*
 * Collects on the calling thread everything desktop registration needs (identifier, link schemes,
 * the embedded entry template, the running executable and the XDG data and config folders) and
 * hands it to a runtime worker, which registers and reports any failure on stderr.
 */
#include "desktop_registration.hpp"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "internal/desktop_registration.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

namespace {

void report(const std::string& failure) {
  std::fprintf(stderr, "vemra: could not register with the desktop: %s\n", failure.c_str());
  std::fflush(stderr);
}

}  // namespace

void register_with_desktop(const Context& context, const std::vector<std::string>& schemes) {
  desktop::Registration facts;
  facts.identifier = context.identifier;
  facts.schemes = schemes;
  facts.entry_template = std::string(desktop_entry_template());
  std::error_code ec;
  // /proc/self/exe links to the running binary; if it cannot be read nothing is registered.
  facts.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return report("the running executable is unknown");
  // GLib's answers follow the XDG variables, with the defaults under the home folder.
  facts.data_home = g_get_user_data_dir();
  facts.config_home = g_get_user_config_dir();
  // GLib's list ends with a null entry.
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) facts.data_dirs.emplace_back(*dir);

  // The facts move into the task, so the worker owns them after this returns.
  runtime().spawn([facts = std::move(facts)] {
    if (auto done = desktop::register_with_desktop(facts); !done) report(done.message());
  });
}

}  // namespace platform::gtk
