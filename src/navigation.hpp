#pragma once
// What the main window may load. Every navigation is classified: load it, hand it to the user's
// browser (or mail program), or drop it. The origin test is also the caller check of the
// commands that only the web application may use.
//
// URLs are read by the WHATWG URL Standard; a text that does not parse has no scheme. All
// functions are pure and may be called from any thread.
#include <string_view>

#include "platform/url.hpp"

namespace vemra::navigation {

enum class NavigationDecision {
  Load,            // the webview loads the URL
  OpenExternally,  // cancelled; the URL goes to the system's default handler
  Block,           // cancelled; nothing else happens
};

// True when `url` carries neither a user name nor a password and its origin equals the origin
// of `origin_url`. Opaque origins (data:, about:, custom schemes) are never equal.
[[nodiscard]] bool is_app_origin(const platform::url::Url& url,
                                 const platform::url::Url& origin_url);
[[nodiscard]] bool is_app_origin(std::string_view url, const platform::url::Url& origin_url);

// True for mailto URLs, and for https URLs without a user name or password (any host).
[[nodiscard]] bool opens_externally(const platform::url::Url& url);
[[nodiscard]] bool opens_externally(std::string_view url);

// The first rule that applies decides:
//  1. a built-in page (platform::is_builtin_page): scheme "vemra", host
//     "localhost", no explicit port, no user name or password                    -> Load
//  2. the web origin (is_app_origin)                                              -> Load, but
//     Block when the origin's host is "localhost" or "127.0.0.1" and !allow_loopback
//  3. by scheme: none -> Block; blob, data, about -> Load; mailto -> OpenExternally;
//     https -> Block with a user name or password, OpenExternally when the host is exactly
//     one of the two sign-in hosts (hosted sign-in domain, Google accounts), else Load;
//     anything else (http, file, javascript, custom schemes) -> Block
[[nodiscard]] NavigationDecision classify(const platform::url::Url& url,
                                          const platform::url::Url& origin_url,
                                          bool allow_loopback);
[[nodiscard]] NavigationDecision classify(std::string_view url,
                                          const platform::url::Url& origin_url,
                                          bool allow_loopback);

}  // namespace vemra::navigation
