#pragma once
// The "Link" header that asks the webview to connect to a window's hand-over origins while one
// of its built-in pages loads (WindowConfig::preconnect).
// Toolkit-free: only this backend's scheme handler sends the header; apart from the toolkit, its
// tests need no display.
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

// "<origin>; rel=preconnect" for each entry that parses as an http or https URL, joined with
// ", "; each origin is re-serialised, so no other text of an entry reaches the header. Nothing
// when no entry qualifies.
[[nodiscard]] std::optional<std::string> preconnect_link_header(const std::vector<std::string>& origins);

}  // namespace platform::gtk
