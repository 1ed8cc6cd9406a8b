// The host parser, opaque hosts and host serialisation (IP addresses are in url_ip.cpp).
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "url_internal.hpp"

namespace platform::url {
namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point and
// https://url.spec.whatwg.org/#forbidden-domain-code-point, as one table for the hot loops.
constexpr std::uint8_t kForbiddenHost = 1;
constexpr std::uint8_t kForbiddenDomain = 2;

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    table[c] = kForbiddenHost | kForbiddenDomain;
  }
  for (int c = 0; c <= 0x1F; ++c) table[c] |= kForbiddenDomain;
  table['%'] |= kForbiddenDomain;
  table[0x7F] |= kForbiddenDomain;
  return table;
}
constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden_table();

bool contains_forbidden(std::string_view input, std::uint8_t kind) {
  std::uint8_t seen = 0;
  for (char c : input) seen |= kForbidden[static_cast<unsigned char>(c)];
  return (seen & kind) != 0;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<OpaqueHost> parse_opaque_host(std::string_view input) {
  // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
  //    return failure.
  if (contains_forbidden(input, kForbiddenHost)) return std::nullopt;
  // 2. If input contains a code point that is not a URL code point and not U+0025 (%),
  //    invalid-URL-unit validation error.
  // 3. If input contains a U+0025 (%) and the two code points following it are not ASCII hex
  //    digits, invalid-URL-unit validation error.
  // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
  //    percent-encode set.
  // NOTE: the parser hands over valid UTF-8; other callers' bytes are read with replacement.
  OpaqueHost host;
  if (detail::is_valid_utf8(input)) {
    host.value.reserve(input.size());
    detail::append_percent_encoded(host.value, input, EncodeSet::C0Control);
  } else {
    host.value = percent_encode(input, EncodeSet::C0Control);
  }
  return host;
}

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  // 1. If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing U+005D
    //    (]) removed.
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{*address};
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) {
    auto opaque = parse_opaque_host(input);
    if (!opaque) return std::nullopt;
    return Host{std::move(*opaque)};
  }
  // 3. Assert: input is not the empty string.
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  //    input.
  // NOTE: input without '%' is already valid UTF-8 (the parser sees to that), so it is used as
  //       it is; that keeps the common case free of copies.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!detail::is_valid_utf8(decoded)) decoded = utf8_with_replacement(decoded);
    domain = decoded;
  }
  // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
  // 6. If asciiDomain is failure, then return failure.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // 7. If asciiDomain contains a forbidden domain code point, domain-invalid-code-point
  //    validation error, return failure.
  if (contains_forbidden(*ascii_domain, kForbiddenDomain)) return std::nullopt;
  // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return Host{*address};
  }
  // 9. Return asciiDomain.
  return Host{Domain{std::move(*ascii_domain)}};
}

// https://url.spec.whatwg.org/#concept-host-serializer
std::string serialize_host(const Host& host) {
  struct Visitor {
    // https://url.spec.whatwg.org/#concept-ipv4-serializer
    std::string operator()(const IPv4Address& address) const {
      std::string output;
      output.reserve(15);
      std::uint32_t n = address.value;
      for (int i = 3; i >= 0; --i) {
        output += std::to_string((n >> (8 * i)) & 0xFF);
        if (i != 0) output.push_back('.');
      }
      return output;
    }
    // https://url.spec.whatwg.org/#concept-ipv6-serializer, inside brackets.
    std::string operator()(const IPv6Address& address) const {
      const auto& pieces = address.pieces;
      // 2. Let compress be an index to the first IPv6 piece in the first longest sequences of
      //    address's IPv6 pieces that are 0. If there is no sequence longer than 1, compress is
      //    null.
      int compress = -1, best = 1;
      for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
          ++i;
          continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best) {
          best = j - i;
          compress = i;
        }
        i = j;
      }
      std::string output = "[";
      // 3. Let ignore0 be false.
      bool ignore0 = false;
      // 4. For each pieceIndex in the range 0 to 7, inclusive:
      for (int piece_index = 0; piece_index < 8; ++piece_index) {
        // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        if (ignore0 && pieces[piece_index] == 0) continue;
        // 2. Otherwise, if ignore0 is true, set ignore0 to false.
        ignore0 = false;
        // 3. If compress is pieceIndex, then: append "::" if pieceIndex is 0, ":" otherwise;
        //    set ignore0 to true and continue.
        if (compress == piece_index) {
          output += piece_index == 0 ? "::" : ":";
          ignore0 = true;
          continue;
        }
        // 4. Append address[pieceIndex], represented as the shortest possible lowercase
        //    hexadecimal number, to output.
        constexpr char kHex[] = "0123456789abcdef";
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
          int digit = (pieces[piece_index] >> shift) & 0xF;
          if (digit != 0 || started || shift == 0) {
            output.push_back(kHex[digit]);
            started = true;
          }
        }
        // 5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7) output.push_back(':');
      }
      output.push_back(']');
      return output;
    }
    std::string operator()(const Domain& domain) const { return domain.value; }
    std::string operator()(const OpaqueHost& opaque) const { return opaque.value; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  return std::visit(Visitor{}, host);
}

}  // namespace platform::url
