#pragma once
// Links of the application's own scheme "vemra-desktop": the sign-in callback, the return after a
// sign-out in the browser, and a path of the web application to open in the main window.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/url.hpp"

namespace vemra::links {

inline constexpr const char* kTokensEvent = "vemra:auth-tokens";
inline constexpr const char* kErrorEvent = "vemra:auth-error";

// The meaning of one accepted link.
struct Link {
  struct AuthCallback {
    std::string link;  // the whole link, serialised by the URL parser
  };
  struct SignOut {};
  struct OpenPath {
    platform::url::Url url;  // on the web origin
  };
  std::variant<AuthCallback, SignOut, OpenPath> value;
};

// The grammar, on the parsed link (scheme already lower-cased by the parser; host and path compare
// exactly, no trailing slash, no decoding):
//   vemra-desktop://auth/callback?…   AuthCallback with the whole link
//   vemra-desktop://auth/signout      SignOut (query ignored)
//   vemra-desktop://open[/]?path=…    OpenPath: the first "path" pair only, its decoded value non-empty,
//                                     starting with "/" but not "//", without "\", resolved against
//                                     `web_origin` and still on its origin
// Anything else: nothing. Pure.
[[nodiscard]] std::optional<Link> parse(const platform::url::Url& url, const platform::url::Url& web_origin);

// Dispatches each link in order: a callback starts the sign-in completion task on the application's
// task runner (nobody waits for it); a sign-out return brings the main window forward; a path brings it forward and loads the
// URL in it. Main thread.
void handle_links(platform::App& app, const std::vector<platform::url::Url>& urls);

// The sign-in completion task: completes the sign-in, brings the main window forward whatever the
// result, then stores the outcome in the outbox and sends it to "main" as "vemra:auth-tokens" (the
// tokens' JSON) or "vemra:auth-error" (the text as a JSON string). An ignored link stores and
// sends nothing. Blocks on the network: runs on a worker.
void complete_sign_in(platform::App& app, const std::string& callback);

// The deep-link listener: every text must parse as a URL, or the whole event is ignored.
void on_open_links(platform::App& app, const std::vector<std::string>& links);

// Registers on_open_links with the platform's link receiver, and hands the links that launched
// the application (those that parse as URLs) to handle_links.
void listen(platform::App& app);
void handle_launch_links(platform::App& app);

}  // namespace vemra::links
