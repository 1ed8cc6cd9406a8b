#include "platform/link_scheme.hpp"

#include <cstddef>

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
  std::vector<std::string> schemes;
  if (!plugins.is_object()) return schemes;
  auto link = plugins.find("deep-link");
  if (link == plugins.end() || !link->is_object()) return schemes;
  auto desktop = link->find("desktop");
  if (desktop == link->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty()) {
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

bool is_link(std::string_view arg, const std::vector<std::string>& schemes) {
  for (const auto& scheme : schemes) {
    if (has_scheme(arg, scheme)) return true;
  }
  return false;
}

}  // namespace platform
