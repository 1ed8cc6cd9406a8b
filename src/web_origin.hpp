#pragma once
// The web origin: the one value every "may this page do that" decision compares against.
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace vemra::config {

// The built-in web origin, normalised: scheme, host and non-default port, path "/". Computed
// afresh on each call; never fails. Safe on any thread.
[[nodiscard]] platform::url::Url web_origin();

// "<origin>/*": the remote URL pattern that covers every page of `origin`.
[[nodiscard]] std::string remote_pattern(const platform::url::Url& origin);

// The validation behind web_origin, for any candidate text: nullopt unless it parses as an
// absolute http or https URL with a host and no credentials; otherwise its origin, serialised
// and parsed again (path, query and fragment dropped, default port dropped, case folded).
[[nodiscard]] std::optional<platform::url::Url> normalized_origin(std::string_view candidate);

// normalized_origin(candidate), or else `fallback` parsed as it is. A fallback that does not
// parse is a broken build: "default origin" goes to stderr and the process aborts.
[[nodiscard]] platform::url::Url origin_or_default(std::string_view candidate,
                                                   std::string_view fallback);

}  // namespace vemra::config
