#pragma once
// Capabilities: which permissions a window gets for built-in pages and for remote URLs.
#include <string>
#include <vector>

namespace platform::acl {

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // label patterns
  bool local = true;                     // covers pages of the built-in page origin
  std::vector<std::string> remote_urls;  // URL patterns such as "https://host/*"
  std::vector<std::string> permissions;  // "allow-notify", "core:event:allow-listen", ...
};

}  // namespace platform::acl
