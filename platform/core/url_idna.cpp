// Domain to ASCII (UTS #46 ToASCII, as the URL Standard asks for it) on top of libidn2.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "url_internal.hpp"

namespace platform::url {
namespace {

using detail::ascii_lower;

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Length of the UTS #46 label separator at domain[i]: "." or one of U+3002, U+FF0E, U+FF61,
// which the mapping turns into "."; 0 when there is none.
std::size_t separator_length(std::string_view domain, std::size_t i) {
  if (domain[i] == '.') return 1;
  std::string_view rest = domain.substr(i);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
      rest.starts_with("\xEF\xBD\xA1")) {
    return 3;
  }
  return 0;
}

std::optional<std::string> idn2_lookup(const std::string& label, int flags, int& rc) {
  char* raw = nullptr;
  rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                      reinterpret_cast<std::uint8_t**>(&raw), flags);
  Idn2String out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

constexpr int kFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

// NOTE: libidn2 has no switch for CheckHyphens; it always refuses a label with a hyphen at
//       either end or in the third and fourth positions, which UTS #46 with
//       CheckHyphens=false accepts. Such labels are retried with each '-' swapped for '+':
//       both are basic code points of the same bidi class that never compose, so the mapping,
//       the checks and the Punycode positions come out the same, and the '+' are put back.
//       A hyphen that only appears after mapping (U+FF0D) still fails.
std::optional<std::string> hyphen_label_to_ascii(std::string_view label);

// An A-label that libidn2 refused for its hyphens: its decoded label must itself go through
// the hyphen retry and come back as the same A-label, which also shows it was already mapped
// and normalised.
std::optional<std::string> hyphen_a_label(const std::string& a_label) {
  char* raw = nullptr;
  const int rc = idn2_to_unicode_8z8z(a_label.c_str(), &raw, 0);
  Idn2String decoded(raw);
  if (rc != IDN2_OK || !decoded) return std::nullopt;
  auto again = hyphen_label_to_ascii(decoded.get());
  if (!again || *again != a_label) return std::nullopt;
  return again;
}

std::optional<std::string> hyphen_label_to_ascii(std::string_view label) {
  std::string input(label);
  if (input.find('+') != std::string::npos) return std::nullopt;
  for (char& c : input) c = c == '-' ? '+' : c;
  int rc = 0;
  auto out = idn2_lookup(input, kFlags | IDN2_NO_ALABEL_ROUNDTRIP, rc);
  if (!out) return std::nullopt;
  for (char& c : *out) c = c == '+' ? '-' : c;
  // The A-label must decode again, or the URL's serialisation would not parse: libidn2's
  // Punycode decoder refuses basic code points other than letters, digits and hyphens
  // ("-$é" would become an A-label nothing reads back). Such a label fails here instead.
  if (starts_with_xn(*out)) {
    char* raw = nullptr;
    const int decoded_rc = idn2_to_unicode_8z8z(out->c_str(), &raw, 0);
    Idn2String decoded(raw);
    if (decoded_rc != IDN2_OK || !decoded) return std::nullopt;
  }
  return out;
}

// UTS #46 processing of one label: mapping, normalisation, validity and Punycode.
std::optional<std::string> label_to_ascii(std::string_view label) {
  // An ASCII label that is not an A-label maps to its lowercase form and nothing else can fail.
  if (detail::is_ascii(label) && !starts_with_xn(label)) {
    std::string out(label);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // A NUL would end the C string libidn2 reads, hiding the rest of the label. It is a forbidden
  // domain code point, so the host fails either way.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  std::string input(label);
  const bool a_label = detail::is_ascii(input);
  if (a_label) {
    // A-labels: libidn2 decodes them and checks the result is a valid label, as step 4.1 of
    // UTS #46 Processing asks; the output is then the lowercased label itself.
    for (char& c : input) c = ascii_lower(c);
  }
  int rc = 0;
  auto out = idn2_lookup(input, kFlags, rc);
  if (out) return out;
  if (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN) {
    // Swapping hyphens in an A-label would break its prefix and its Punycode: it is decoded first.
    return a_label ? hyphen_a_label(input) : hyphen_label_to_ascii(input);
  }
  // NOTE: libidn2 validates with IDNA2008 on top of the UTS #46 mapping, so symbols and emoji
  //       that UTS #46 marks valid but IDNA2008 disallows (the "NV8" ones, e.g. U+2603 SNOWMAN,
  //       U+00A9) fail here while browsers accept them. It also enforces the 63-octet label
  //       limit, which VerifyDnsLength=false would not. Its Unicode tables may be older or newer
  //       than the ones the WPT data was made with.
  return std::nullopt;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict = false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // 1. Let result be the result of running UTS #46's ToASCII with domain_name set to domain,
  //    CheckHyphens set to beStrict, CheckBidi set to true, CheckJoiners set to true,
  //    UseSTD3ASCIIRules set to beStrict, Transitional_Processing set to false,
  //    VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set to false.
  //
  //    If beStrict is false, domain is an ASCII string, and strictly splitting domain on U+002E
  //    (.) does not produce any item that starts with an ASCII case-insensitive match for
  //    "xn--", this step is equivalent to ASCII lowercasing domain.
  std::string result;
  result.resize(domain.size());
  bool fast = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    auto byte = static_cast<unsigned char>(domain[i]);
    if (byte >= 0x80 || ((i == 0 || domain[i - 1] == '.') && starts_with_xn(domain.substr(i)))) {
      fast = false;
      break;
    }
    result[i] = ascii_lower(static_cast<char>(byte));
  }
  if (!fast) {
    result.clear();
    // NOTE: labels go through libidn2 one by one, so that an ASCII label next to an
    //       internationalised one keeps the plain lowercasing above (libidn2 would apply its
    //       hyphen rules to it). libidn2 checks bidi per label only as well.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size();) {
      std::size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
      if (separator == 0) {
        ++i;
        continue;
      }
      std::string_view label = domain.substr(start, i - start);
      if (!label.empty()) {
        // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
        auto ascii = label_to_ascii(label);
        if (!ascii) return std::nullopt;
        result += *ascii;
      }
      if (i < domain.size()) result.push_back('.');
      i += separator;
      start = i;
    }
  }
  // 3. If result is the empty string, domain-to-ASCII validation error, return failure.
  if (result.empty()) return std::nullopt;
  // 4. Return result.
  return result;
}

}  // namespace platform::url
