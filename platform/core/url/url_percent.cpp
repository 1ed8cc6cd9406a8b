// Percent-encoding, percent-decoding and UTF-8 decoding with replacement.
#include <array>
#include <cstdint>
#include <cstring>

#include "url_internal.hpp"

namespace platform::url {
namespace {

// One bit per encode set, so a single 256-byte table answers every membership question.
constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<int>(set)); }

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  auto add = [&table](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= bits;
  };
  // Each set includes all the sets built on it, so a set's bits are the sets that contain it.
  constexpr std::uint8_t form = bit(EncodeSet::FormUrlencoded);
  constexpr std::uint8_t component = form | bit(EncodeSet::Component);
  constexpr std::uint8_t userinfo = component | bit(EncodeSet::Userinfo);
  constexpr std::uint8_t path = userinfo | bit(EncodeSet::Path);
  constexpr std::uint8_t special_query = bit(EncodeSet::SpecialQuery);
  constexpr std::uint8_t query = path | special_query | bit(EncodeSet::Query);
  constexpr std::uint8_t fragment = bit(EncodeSet::Fragment);
  constexpr std::uint8_t c0 = query | fragment | bit(EncodeSet::C0Control);

  // https://url.spec.whatwg.org/#c0-control-percent-encode-set
  for (int c = 0; c < 0x20; ++c) table[c] |= c0;
  for (int c = 0x7F; c < 0x100; ++c) table[c] |= c0;
  // https://url.spec.whatwg.org/#fragment-percent-encode-set
  add(" \"<>`", fragment);
  // https://url.spec.whatwg.org/#query-percent-encode-set
  add(" \"#<>", query);
  // https://url.spec.whatwg.org/#special-query-percent-encode-set
  add("'", special_query);
  // https://url.spec.whatwg.org/#path-percent-encode-set
  add("?^`{}", path);
  // https://url.spec.whatwg.org/#userinfo-percent-encode-set
  add("/:;=@[\\]|", userinfo);
  // https://url.spec.whatwg.org/#component-percent-encode-set
  add("$%&+,", component);
  // https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
  add("!'()~", form);
  return table;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the valid UTF-8 sequence at input[i], or 0 when the bytes there are not one.
// On 0, `consumed` is how many bytes the WHATWG UTF-8 decoder drops before emitting U+FFFD.
std::size_t utf8_sequence_length(std::string_view input, std::size_t i, std::size_t& consumed) {
  auto byte = static_cast<unsigned char>(input[i]);
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    needed = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    if (byte == 0xE0) lower = 0xA0;
    if (byte == 0xED) upper = 0x9F;
    needed = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    if (byte == 0xF0) lower = 0x90;
    if (byte == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t seen = 0; seen < needed; ++seen, ++j) {
    if (j >= input.size()) break;
    auto next = static_cast<unsigned char>(input[j]);
    if (next < lower || next > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (j - i == needed + 1) return needed + 1;
  // NOTE: the decoder re-reads the byte that broke the sequence, so it is not consumed.
  consumed = j - i;
  return 0;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return kEncodeTable[byte] & bit(set); }

namespace detail {

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!(kEncodeTable[byte] & bit(set))) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  const char encoded[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
  out.append(encoded, 3);
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  const std::uint8_t mask = bit(set);
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<unsigned char>(input[i]);
    if (!(kEncodeTable[byte] & mask)) continue;
    out.append(input.data() + run_start, i - run_start);
    const char encoded[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
    out.append(encoded, 3);
    run_start = i + 1;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

bool is_ascii(std::string_view input) {
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < input.size(); ++i) {
    if (static_cast<unsigned char>(input[i]) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view input) {
  if (is_ascii(input)) return true;
  for (std::size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    std::size_t length = utf8_sequence_length(input, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace detail

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom, re-encoded as UTF-8.
std::string utf8_with_replacement(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      out.push_back(input[i++]);
      continue;
    }
    std::size_t consumed = 0;
    std::size_t length = utf8_sequence_length(input, i, consumed);
    if (length == 0) {
      out.append(kReplacement);
      i += consumed;
    } else {
      out.append(input.data() + i, length);
      i += length;
    }
  }
  return out;
}

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string valid;
  if (!detail::is_valid_utf8(input)) {
    valid = utf8_with_replacement(input);
    input = valid;
  }
  std::string out;
  out.reserve(input.size());
  if (!space_as_plus) {
    detail::append_percent_encoded(out, input, set);
    return out;
  }
  for (char c : input) {
    // https://url.spec.whatwg.org/#string-percent-encode-after-encoding step 3.1
    if (c == ' ') {
      out.push_back('+');
      continue;
    }
    detail::append_percent_encoded(out, static_cast<unsigned char>(c), set);
  }
  return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  using detail::hex_value;
  using detail::is_ascii_hex_digit;
  // 1. Let output be an empty byte sequence.
  std::string output;
  output.reserve(input.size());
  // 2. For each byte byte in input:
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<unsigned char>(input[i]);
    // 1. If byte is not 0x25 (%), then append byte to output.
    // 2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are not in the
    //    ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to 0x66 (f), all
    //    inclusive, append byte to output.
    if (byte != '%' || i + 2 >= input.size() || !is_ascii_hex_digit(input[i + 1]) ||
        !is_ascii_hex_digit(input[i + 2])) {
      output.push_back(static_cast<char>(byte));
      continue;
    }
    // 3. Otherwise:
    //    1. Let bytePoint be the two bytes after byte in input, decoded, and then interpreted as
    //       hexadecimal number.
    //    2. Append a byte whose value is bytePoint to output.
    //    3. Skip the next two bytes in input.
    output.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
    i += 2;
  }
  // 3. Return output.
  return output;
}

}  // namespace platform::url
