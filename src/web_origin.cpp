#include "web_origin.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "vemra/build_constants.hpp"

namespace vemra::config {

std::optional<platform::url::Url> normalized_origin(std::string_view candidate) {
  auto parsed = platform::url::parse(candidate);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  if (parsed->includes_credentials() || !parsed->host) return std::nullopt;
  // The origin's ASCII serialisation drops path, query, fragment and a default port; parsing
  // it again gives the canonical record with path "/".
  return platform::url::parse(parsed->origin());
}

platform::url::Url origin_or_default(std::string_view candidate, std::string_view fallback) {
  if (auto origin = normalized_origin(candidate)) return std::move(*origin);
  if (auto parsed = platform::url::parse(fallback)) return std::move(*parsed);
  // Only a build with a malformed constant gets here; nothing sensible can run without it.
  std::fputs("default origin\n", stderr);
  std::abort();
}

platform::url::Url web_origin() {
  return origin_or_default(build::kWebOrigin, build::kWebOrigin);
}

std::string remote_pattern(const platform::url::Url& origin) { return origin.origin() + "/*"; }

}  // namespace vemra::config
