// The URL parser on arbitrary bytes. Input "<base>\n<input>" (split at the first line feed) is
// also parsed relative to the base. Whatever parses must survive href -> parse unchanged.
#include <platform/url.hpp>

#include <cstdint>
#include <string_view>

#include "url_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto url = platform::url::parse(text)) fuzz::check_round_trip(*url);

  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view base_text = text.substr(0, newline);
  const std::string_view input = text.substr(newline + 1);
  const auto base = platform::url::parse(base_text);
  const auto relative = base ? platform::url::parse(input, &*base) : std::nullopt;
  // The overload that takes the base as text must agree with parsing the base first.
  if (platform::url::parse(input, base_text) != relative) {
    fuzz::fail("parse(input, base text) differs from parse(input, &parse(base))", text);
  }
  if (relative) fuzz::check_round_trip(*relative);
  return 0;
}
