#pragma once
// WHATWG URL Standard (https://url.spec.whatwg.org/): URL records, the basic URL parser, hosts,
// origins, percent-encoding and the application/x-www-form-urlencoded codec.
//
// Parsing takes bytes. Input that is not valid UTF-8 is read as if decoded with replacement
// (each bad sequence becomes U+FFFD), which is what a caller holding a JS string would pass.
// Failure is an empty std::optional; validation errors that do not fail are not reported.
//
//   parse("https://Example.com/a/../b?q#f")  -> Url{"https", host "example.com", path {"b"}, ...}
//   url.href()      "https://example.com/b?q#f"
//   url.origin()    "https://example.com"
//   url.fields()    every URL-API getter at once (href, origin, protocol, username, ...)
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::url {

// ---------------------------------------------------------------------------------------------
// Hosts: https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)

struct Domain {
  std::string value;  // ASCII, lowercase, after domain to ASCII
  bool operator==(const Domain&) const = default;
};
struct IPv4Address {
  std::uint32_t value = 0;
  bool operator==(const IPv4Address&) const = default;
};
struct IPv6Address {
  std::array<std::uint16_t, 8> pieces{};
  bool operator==(const IPv6Address&) const = default;
};
struct OpaqueHost {
  std::string value;  // already percent-encoded
  bool operator==(const OpaqueHost&) const = default;
};
struct EmptyHost {
  bool operator==(const EmptyHost&) const = default;
};

using Host = std::variant<Domain, IPv4Address, IPv6Address, OpaqueHost, EmptyHost>;

// https://url.spec.whatwg.org/#host-parsing; nullopt on failure.
[[nodiscard]] std::optional<Host> parse_host(std::string_view input, bool is_opaque);
[[nodiscard]] std::optional<IPv4Address> parse_ipv4(std::string_view input);
[[nodiscard]] std::optional<IPv6Address> parse_ipv6(std::string_view input);
[[nodiscard]] std::optional<OpaqueHost> parse_opaque_host(std::string_view input);
// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict = false.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);
[[nodiscard]] bool ends_in_a_number(std::string_view input);
[[nodiscard]] std::string serialize_host(const Host& host);

// ---------------------------------------------------------------------------------------------
// Percent-encoding: https://url.spec.whatwg.org/#percent-encoded-bytes

enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);
// UTF-8 percent-encode every code point of `input` (read as UTF-8 with replacement).
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set,
                                         bool space_as_plus = false);
// https://url.spec.whatwg.org/#percent-decode: bytes in, bytes out ("%zz" stays as it is).
[[nodiscard]] std::string percent_decode(std::string_view input);
// Decodes `input` as UTF-8 with replacement: every invalid sequence becomes U+FFFD.
[[nodiscard]] std::string utf8_with_replacement(std::string_view input);

// ---------------------------------------------------------------------------------------------
// Origins: https://html.spec.whatwg.org/multipage/browsers.html#concept-origin

struct Origin {
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;

  // https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
  [[nodiscard]] std::string serialize() const;
};

// https://html.spec.whatwg.org/multipage/browsers.html#same-origin
// NOTE: an Origin value carries no identity, so an opaque origin is never same-origin with
//       anything, itself included. That is the safe reading for access checks.
[[nodiscard]] bool same_origin(const Origin& a, const Origin& b);

// ---------------------------------------------------------------------------------------------
// URL records: https://url.spec.whatwg.org/#concept-url

// A list of segments, or a single opaque path string ("mailto:x", "data:...").
using Path = std::variant<std::vector<std::string>, std::string>;

// Every getter of the URL API, as the WPT data names them.
struct Fields {
  std::string href, origin, protocol, username, password, host, hostname, port, pathname, search,
      hash;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  Path path;
  std::optional<std::string> query;     // absent (nullopt) differs from present but empty
  std::optional<std::string> fragment;  // likewise

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const { return path.index() == 1; }
  [[nodiscard]] bool includes_credentials() const {
    return !username.empty() || !password.empty();
  }
  [[nodiscard]] bool cannot_have_username_password_port() const;

  // https://url.spec.whatwg.org/#concept-url-serializer
  [[nodiscard]] std::string serialize(bool exclude_fragment = false) const;
  [[nodiscard]] std::string serialize_path() const;
  // https://url.spec.whatwg.org/#concept-url-origin
  [[nodiscard]] Origin origin_tuple() const;

  // URL API getters. The `username` and `password` fields already are their getters; `host`
  // and `port` are taken by the raw fields, so those getters are host_text() and port_text().
  [[nodiscard]] std::string href() const { return serialize(); }
  [[nodiscard]] std::string origin() const { return origin_tuple().serialize(); }
  [[nodiscard]] std::string protocol() const { return scheme + ':'; }
  [[nodiscard]] std::string host_text() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const { return serialize_path(); }
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;
  [[nodiscard]] Fields fields() const;

  bool operator==(const Url&) const = default;
};

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// https://url.spec.whatwg.org/#scheme-start-state and the states after it, for a state override.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// https://url.spec.whatwg.org/#url-parsing
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first (without a base); a base that fails to parse fails the whole parse.
[[nodiscard]] std::optional<Url> parse(std::string_view input, std::string_view base);
// NOTE: not in the standard. Whether `input` parses (without a base) as a URL whose scheme is
//       "https": the test for an address the program fetches something it trusts from.
[[nodiscard]] bool is_https(std::string_view input);

// https://url.spec.whatwg.org/#concept-basic-url-parser
[[nodiscard]] std::optional<Url> basic_parse(std::string_view input, const Url* base);
// The same parser run over an existing `url` with a state override, as the URL API setters do.
// Returns false on failure; `url` may then be partly changed, as the standard allows.
[[nodiscard]] bool basic_parse(std::string_view input, const Url* base, Url& url,
                               State state_override);

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded: https://url.spec.whatwg.org/#application/x-www-form-urlencoded

using FormEntries = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] FormEntries form_parse(std::string_view input);
[[nodiscard]] std::string form_serialize(const FormEntries& entries);

}  // namespace platform::url
