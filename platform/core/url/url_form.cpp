// application/x-www-form-urlencoded parsing and serialisation.
#include <string>

#include "url_internal.hpp"

namespace platform::url {

// https://url.spec.whatwg.org/#concept-urlencoded-parser
FormEntries form_parse(std::string_view input) {
  // 1. Let sequences be the result of splitting input on 0x26 (&).
  // 2. Let output be an initially empty list of name-value tuples where both name and value
  //    hold a string.
  FormEntries output;
  // 3. For each byte sequence bytes in sequences:
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view bytes = input.substr(start, amp - start);
    start = amp + 1;
    // 1. If bytes is the empty byte sequence, then continue.
    if (bytes.empty()) continue;
    // 2. If bytes contains a 0x3D (=), then let name be the bytes from the start of bytes up
    //    to but excluding its first 0x3D (=), and let value be the bytes, if any, after the
    //    first 0x3D (=) up to the end of bytes. If 0x3D (=) is the first byte, then name will
    //    be the empty byte sequence. If it is the last, then value will be the empty byte
    //    sequence.
    // 3. Otherwise, let name have the value of bytes and let value be the empty byte sequence.
    std::size_t equals = bytes.find('=');
    std::string name(bytes.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view{}
                                                       : bytes.substr(equals + 1));
    // 4. Replace any 0x2B (+) in name and value with 0x20 (SP).
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    // 5. Let nameString and valueString be the result of running UTF-8 decode without BOM on
    //    the percent-decoding of name and value, respectively.
    // 6. Append (nameString, valueString) to output.
    output.emplace_back(utf8_with_replacement(percent_decode(name)),
                        utf8_with_replacement(percent_decode(value)));
  }
  // 4. Return output.
  return output;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string form_serialize(const FormEntries& entries) {
  // 1. Let output be the empty string.
  std::string output;
  // 2. For each tuple of tuples:
  for (const auto& [name, value] : entries) {
    // 1. Assert: tuple's name and tuple's value are scalar value strings.
    // NOTE: invalid UTF-8 is replaced by U+FFFD inside percent_encode, which is what converting
    //       to a scalar value string does.
    // 2. Let name be the result of running percent-encode after encoding with encoding,
    //    tuple's name, the application/x-www-form-urlencoded percent-encode set, and true.
    // 3. Let value be ... the same for tuple's value.
    // 4. If output is not the empty string, then append U+0026 (&) to output.
    if (!output.empty()) output.push_back('&');
    // 5. Append name, followed by U+003D (=), followed by value, to output.
    output += percent_encode(name, EncodeSet::FormUrlencoded, true);
    output.push_back('=');
    output += percent_encode(value, EncodeSet::FormUrlencoded, true);
  }
  // 5. Return output.
  return output;
}

}  // namespace platform::url
