#pragma once
// Where the built-in pages are served: our own URI scheme, host "localhost".
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kBuiltinScheme = "vemra";
inline constexpr std::string_view kBuiltinHost = "localhost";

// "vemra://localhost/<page>"
inline std::string builtin_url(std::string_view page) {
  std::string url;
  url.reserve(kBuiltinScheme.size() + kBuiltinHost.size() + page.size() + 4);
  url.append(kBuiltinScheme).append("://").append(kBuiltinHost).append("/");
  url.append(page.substr(page.starts_with('/') ? 1 : 0));
  return url;
}

}  // namespace platform
