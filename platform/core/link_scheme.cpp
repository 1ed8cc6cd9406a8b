#include "platform/link_scheme.hpp"

#include <cstddef>

#include "platform/plugin_settings.hpp"

namespace platform {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_scheme(std::string_view link, std::string_view scheme) {
  if (link.size() <= scheme.size() || link[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (ascii_lower(link[i]) != ascii_lower(scheme[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> link_schemes(const nlohmann::ordered_json& plugins) {
  return read_plugin_settings(plugins).link_schemes;
}

bool is_link(std::string_view arg, const std::vector<std::string>& schemes) {
  for (const auto& scheme : schemes) {
    if (has_scheme(arg, scheme)) return true;
  }
  return false;
}

}  // namespace platform
