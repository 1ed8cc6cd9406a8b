// The URL parser on arbitrary input: parsing the serialisation must give the same URL back.
#include <platform/url.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = platform::url::parse(input);
  if (!url) return 0;
  const auto href = url->href();
  const auto again = platform::url::parse(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
