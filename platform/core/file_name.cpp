/*
 * Tests and splits file names on '/' alone.
 */
#include "platform/file_name.hpp"

namespace platform {

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Without a slash the whole text comes back; "a/b/" gives an empty name.
std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
