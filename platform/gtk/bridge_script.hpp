#pragma once
// bridge.js, embedded at build time (see embed_text.cmake).
#include <string_view>

namespace platform::gtk {

[[nodiscard]] std::string_view bridge_script();

}  // namespace platform::gtk
