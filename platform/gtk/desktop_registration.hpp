#pragma once
// The installed program made known to the desktop at start (internal/desktop_registration.hpp).
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"

namespace platform::gtk {

// packaging/io.vemra.desktop.desktop.in, embedded at build time.
[[nodiscard]] std::string_view desktop_entry_template();

// Gathers the running executable and the XDG folders here, then registers on a worker of the
// runtime, so start-up never waits for the disk. A failure is one "vemra: …" line on stderr.
// `schemes`: the application's link schemes (PluginSettings::link_schemes).
void register_with_desktop(const Context& context, const std::vector<std::string>& schemes);

}  // namespace platform::gtk
