#pragma once
// bridge.js, embedded at build time (see cmake/embed.cmake).
// Toolkit-free: the text this backend's webviews run in each page.
#include <string_view>

namespace platform::gtk {

[[nodiscard]] std::string_view bridge_script();

}  // namespace platform::gtk
