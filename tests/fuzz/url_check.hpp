#pragma once
// URL properties shared by the fuzz targets: the serialisation of a parsed URL is a fixed point,
// and the URL it parses to shows the same value through every getter of the URL API.
#include <platform/url.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Prints what went wrong and stops: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %.*s\n  %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline bool same_fields(const platform::url::Fields& a, const platform::url::Fields& b) {
  return a.href == b.href && a.origin == b.origin && a.protocol == b.protocol && a.username == b.username &&
         a.password == b.password && a.host == b.host && a.hostname == b.hostname && a.port == b.port &&
         a.pathname == b.pathname && a.search == b.search && a.hash == b.hash;
}

// `url` came out of the parser: its href parses again to a URL with equal getters, and that
// URL's href is the same text.
inline void check_round_trip(const platform::url::Url& url) {
  const std::string href = url.href();
  const platform::url::Fields fields = url.fields();
  if (fields.href != href) fail("fields().href differs from href()", href);
  const auto again = platform::url::parse(href);
  if (!again) fail("href does not parse again", href);
  if (again->href() != href) fail("href is not a fixed point", href + "  ->  " + again->href());
  if (!same_fields(again->fields(), fields)) fail("re-parsed URL has other getter values", href);
}

}  // namespace fuzz
