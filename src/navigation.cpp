/*
 * Decides, for each URL the main window meets, whether it loads, goes to the user's browser or is
 * dropped. The string overloads parse the text and then defer to the Url overloads; text that does
 * not parse counts as blocked and never as external. The two sign-in hosts come from build
 * constants. They are parsed once, on first use, and shared by every later call.
 */
#include "navigation.hpp"

#include <optional>

#include "platform/builtin_origin.hpp"
#include "vemra/build_constants.hpp"

namespace vemra::navigation {
namespace {

using platform::url::Host;
using platform::url::Url;

// The hosts whose pages must open in the user's browser: the hosted sign-in service and
// Google's account sign-in. Fixed at build time, so read once.
struct SignInHosts {
  // Stays empty when the build constant does not parse, and an empty slot matches no host.
  std::optional<Host> hosted;
  std::optional<Host> google;
};

SignInHosts read_sign_in_hosts() {
  SignInHosts hosts;
  // kAuthDomain is read as a full URL and only its host is kept, while the Google constant is read
  // as a bare host.
  if (const auto domain = platform::url::parse(build::kAuthDomain)) hosts.hosted = domain->host;
  hosts.google = platform::url::parse_host(build::kGoogleSignInHost, /*is_opaque=*/false);
  return hosts;
}

const SignInHosts& sign_in_hosts() {
  // A function-local static is built once, on the first https classification that reaches it. The
  // language guarantees that first build happens only once, even across threads.
  static const SignInHosts hosts = read_sign_in_hosts();
  return hosts;
}

bool is_sign_in_host(const Host& host) {
  const SignInHosts& hosts = sign_in_hosts();
  return host == hosts.hosted || host == hosts.google;
}

// Compares the serialised host text, so the host must be written exactly as the standard
// serialises it. No host gives false.
bool host_is(const std::optional<Host>& host, std::string_view text) {
  return host && platform::url::serialize_host(*host) == text;
}

bool is_loopback_origin(const Url& origin_url) {
  return host_is(origin_url.host, "localhost") || host_is(origin_url.host, "127.0.0.1");
}

}  // namespace

bool is_app_origin(const Url& url, const Url& origin_url) {
  // Credentials are refused before the origin test, so a URL with a user name on the origin's own
  // host does not count as the app.
  if (url.includes_credentials()) return false;
  return platform::url::same_origin(url.origin_tuple(), origin_url.origin_tuple());
}

bool is_app_origin(std::string_view url, const Url& origin_url) {
  const auto parsed = platform::url::parse(url);
  return parsed && is_app_origin(*parsed, origin_url);
}

bool opens_externally(const Url& url) {
  if (url.scheme == "mailto") return true;
  return url.scheme == "https" && !url.includes_credentials();
}

bool opens_externally(std::string_view url) {
  const auto parsed = platform::url::parse(url);
  return parsed && opens_externally(*parsed);
}

NavigationDecision classify(const Url& url, const Url& origin_url, bool allow_loopback) {
  // 1. Built-in pages.
  if (platform::is_builtin_page(url)) return NavigationDecision::Load;

  // 2. The web origin; never a loopback one unless asked for.
  if (is_app_origin(url, origin_url)) {
    if (is_loopback_origin(origin_url) && !allow_loopback) return NavigationDecision::Block;
    return NavigationDecision::Load;
  }

  // 3. By scheme.
  const std::string& scheme = url.scheme;
  if (scheme == "blob" || scheme == "data" || scheme == "about") return NavigationDecision::Load;
  if (scheme == "mailto") return NavigationDecision::OpenExternally;
  if (scheme == "https") {
    // A user name or password on an https URL blocks it outright, even on a sign-in host.
    if (url.includes_credentials()) return NavigationDecision::Block;
    if (url.host && is_sign_in_host(*url.host)) return NavigationDecision::OpenExternally;
    return NavigationDecision::Load;
  }
  return NavigationDecision::Block;
}

NavigationDecision classify(std::string_view url, const Url& origin_url, bool allow_loopback) {
  const auto parsed = platform::url::parse(url);
  if (!parsed) return NavigationDecision::Block;  // no scheme
  return classify(*parsed, origin_url, allow_loopback);
}

}  // namespace vemra::navigation
