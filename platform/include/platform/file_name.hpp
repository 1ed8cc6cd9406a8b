#pragma once
// Names from outside (an account, a name a web server suggests) that end up as file names inside
// one of our folders.
#include <string_view>

namespace platform {

// A name for one entry directly inside a folder: not empty, not "." or "..", without '/' or NUL.
[[nodiscard]] bool is_plain_name(std::string_view name);

// What follows the last '/' of a path: the whole text when it holds none, and empty when the path
// ends in '/' (it then names a folder, never a file).
[[nodiscard]] std::string_view last_component(std::string_view path);

}  // namespace platform
