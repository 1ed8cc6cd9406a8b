#pragma once
// Where the built-in pages are served: our own URI scheme, host "localhost".
#include <string>
#include <string_view>

#include "platform/url.hpp"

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

// A page of the built-in origin: our scheme, host "localhost" as written, no port and no user name
// or password. The one test of it, for what the main window may load, which pages the permission
// table trusts as built-in and which requests the scheme handler serves; the "<name>.localhost"
// form over http(s) is never served here, so it earns nothing from its name.
[[nodiscard]] bool is_builtin_page(const url::Url& page);

}  // namespace platform
