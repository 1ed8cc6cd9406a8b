#include "auth/config.hpp"

#include <algorithm>

#include "platform/text.hpp"
#include "platform/url.hpp"
#include "vemra/build_constants.hpp"

namespace vemra::auth {
namespace {

constexpr std::string_view kNoClientError = "Desktop sign-in needs a configured Cognito app client";
constexpr std::string_view kPoolError = "Invalid user pool configuration";
constexpr std::string_view kRegionPlaceholder = "{region}";

// Only lowercase ASCII letters and digits are allowed, so uppercase letters or "-" fail even when
// the id is six bytes or longer.
bool is_configured_client_id(std::string_view id) {
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
  return id.size() >= 6 && allowed && id.find("placeholder") == std::string_view::npos;
}

bool is_https_origin(std::string_view domain) {
  const auto url = platform::url::parse(domain);
  return url && url->scheme == "https" && url->username.empty() && url->password.empty() &&
         url->serialize_path() == "/" && !url->query && !url->fragment;
}

// Each occurrence is replaced in turn; at npos, the remaining tail is appended before the loop
// stops.
std::string issuer_host(std::string_view pattern, std::string_view region) {
  std::string host;
  while (true) {
    const auto at = pattern.find(kRegionPlaceholder);
    host += pattern.substr(0, at);
    if (at == std::string_view::npos) break;
    host += region;
    pattern.remove_prefix(at + kRegionPlaceholder.size());
  }
  return host;
}

}  // namespace

platform::Result<AuthConfig> AuthConfig::from_constants(std::string_view client_id,
                                                        std::string_view user_pool_id,
                                                        std::string_view domain,
                                                        std::string_view issuer_host_pattern) {
  std::string trimmed = platform::text::trim_whitespace(client_id);
  if (!is_configured_client_id(trimmed)) return platform::fail(std::string(kNoClientError));

  // An id that starts with "_" passes with an empty region.
  const auto underscore = user_pool_id.find('_');
  if (underscore == std::string_view::npos) return platform::fail(std::string(kPoolError));
  const std::string_view region = user_pool_id.substr(0, underscore);

  if (!is_https_origin(domain)) return platform::fail(std::string(kInvalidDomain));

  return AuthConfig{
      .client_id = std::move(trimmed),
      .issuer = "https://" + issuer_host(issuer_host_pattern, region) + "/" + std::string(user_pool_id),
      .domain = std::string(domain),
  };
}

platform::Result<AuthConfig> AuthConfig::load() {
  return from_constants(build::kAuthClientId, build::kAuthUserPoolId, build::kAuthDomain,
                        build::kAuthIssuerHost);
}

}  // namespace vemra::auth
