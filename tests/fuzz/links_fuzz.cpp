// Application links: arbitrary text parsed as a URL, then read as a link against the built-in
// web origin. A link means the same after its URL is serialised and parsed again; a callback
// carries its own serialisation; an opened path stays on the web origin.
#include <cstdint>
#include <string_view>
#include <variant>

#include "web_origin.hpp"
#include "links.hpp"
#include "url_check.hpp"

namespace {

using vemra::links::Link;

// Two readings of a link mean the same: same kind, same callback text, same page URL.
bool same_link(const std::optional<Link>& a, const std::optional<Link>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->value.index() != b->value.index()) return false;
  if (const auto* callback = std::get_if<Link::AuthCallback>(&a->value)) {
    return callback->link == std::get<Link::AuthCallback>(b->value).link;
  }
  if (const auto* open = std::get_if<Link::OpenPath>(&a->value)) {
    return open->url == std::get<Link::OpenPath>(b->value).url;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::url::Url web_origin = vemra::config::web_origin();
  static const platform::url::Origin web_tuple = web_origin.origin_tuple();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = platform::url::parse(text);
  if (!url) return 0;
  const auto link = vemra::links::parse(*url, web_origin);

  const auto again = platform::url::parse(url->href());
  if (!again) fuzz::fail("href of a parsed URL does not parse", url->href());
  if (!same_link(link, vemra::links::parse(*again, web_origin))) {
    fuzz::fail("the link reads differently after href -> parse", url->href());
  }
  if (!link) return 0;

  if (url->scheme != "vemra-desktop") fuzz::fail("a link of another scheme was accepted", url->href());
  if (const auto* callback = std::get_if<Link::AuthCallback>(&link->value)) {
    if (callback->link != url->href()) fuzz::fail("callback text is not the link's href", callback->link);
    const auto parsed = platform::url::parse(callback->link);
    if (!parsed) fuzz::fail("callback text does not parse", callback->link);
    fuzz::check_round_trip(*parsed);
  } else if (const auto* open = std::get_if<Link::OpenPath>(&link->value)) {
    if (!platform::url::same_origin(open->url.origin_tuple(), web_tuple)) {
      fuzz::fail("an opened path left the web origin", open->url.href());
    }
    fuzz::check_round_trip(open->url);
    const auto reparsed = platform::url::parse(open->url.href());
    if (!reparsed || !platform::url::same_origin(reparsed->origin_tuple(), web_tuple)) {
      fuzz::fail("an opened path's href names another origin", open->url.href());
    }
  }
  return 0;
}
