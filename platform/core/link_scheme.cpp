/*
 * Tells whether an argument is a link of one of the given schemes: the scheme must match
 * case-insensitively in ASCII and be followed directly by ':'.
 */
#include "internal/link_scheme.hpp"

#include "platform/text.hpp"

namespace platform {

namespace {

bool has_scheme(std::string_view link, std::string_view scheme) {
  // With scheme "app", "APP:x" passes, while "app" alone or "apps:x" fails at this check.
  if (link.size() <= scheme.size() || link[scheme.size()] != ':') return false;
  return text::equals_ignoring_ascii_case(link.substr(0, scheme.size()), scheme);
}

}  // namespace

bool is_link(std::string_view arg, const std::vector<std::string>& schemes) {
  for (const auto& scheme : schemes) {
    if (has_scheme(arg, scheme)) return true;
  }
  return false;
}

}  // namespace platform
