/*
 * Turns a window's configured origins into one preconnect Link header value, skipping entries that
 * do not parse or are not http or https URLs.
 */
#include "preconnect.hpp"

#include "platform/url.hpp"

namespace platform::gtk {

std::optional<std::string> preconnect_link_header(const std::vector<std::string>& origins) {
  std::string links;
  for (const auto& text : origins) {
    auto address = url::parse(text);
    if (!address || (address->scheme != "https" && address->scheme != "http")) continue;
    // The separator goes only between entries, never before the first.
    if (!links.empty()) links += ", ";
    links += "<" + address->origin() + ">; rel=preconnect";
  }
  if (links.empty()) return std::nullopt;
  return links;
}

}  // namespace platform::gtk
