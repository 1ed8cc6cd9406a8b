#pragma once
// Links opened outside the program, in the handler the desktop names for them.
#include <string>

#include "platform/result.hpp"

namespace platform::gtk {

// Hands a URL to the desktop's default handler for it; never through a shell.
[[nodiscard]] Result<void> open_with_default_handler(const std::string& url);

}  // namespace platform::gtk
