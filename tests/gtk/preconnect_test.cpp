// The preconnect hint of a window's built-in pages: only http(s) origins reach the header, each
// re-serialised, so an entry cannot add text (or a header) of its own.
#include "preconnect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

TEST(PreconnectLinkHeader, NamesEachHttpOriginOnceReserialised) {
  struct Case {
    const char* name;
    std::vector<std::string> origins;
    std::optional<std::string> header;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"web origin", {"https://app.vemra.io/"}, "<https://app.vemra.io>; rel=preconnect"},
      {"path, query and default port dropped", {"https://app.vemra.io:443/a/b?c#d"}, "<https://app.vemra.io>; rel=preconnect"},
      {"other port kept", {"https://127.0.0.2:47443"}, "<https://127.0.0.2:47443>; rel=preconnect"},
      {"http", {"http://example.com/"}, "<http://example.com>; rel=preconnect"},
      {"two", {"https://a.example/", "https://b.example/"},
       "<https://a.example>; rel=preconnect, <https://b.example>; rel=preconnect"},
      {"other schemes", {"vemra://localhost/index.html", "file:///etc/passwd", "data:text/html,x"}, std::nullopt},
      {"not a URL", {"", "app.vemra.io", "https://"}, std::nullopt},
      {"credentials dropped", {"https://user:secret@app.vemra.io/"}, "<https://app.vemra.io>; rel=preconnect"},
      {"header text cannot ride along", {"https://app.vemra.io/>; rel=preload\r\nX-Evil: 1"},
       "<https://app.vemra.io>; rel=preconnect"},
      {"bad entries skipped", {"ftp://x/", "https://ok.example"}, "<https://ok.example>; rel=preconnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preconnect_link_header(c.origins), c.header);
  }
}

}  // namespace
}  // namespace platform::gtk
