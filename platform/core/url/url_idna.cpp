// Domain to ASCII (UTS #46 ToASCII, as the URL Standard asks for it) on ICU's UTS #46, the same
// implementation the web engine in our process uses for the same job.
#include <unicode/uidna.h>

#include <memory>
#include <string>

#include "url_internal.hpp"
#include "platform/c_handle.hpp"

namespace platform::url {
namespace {

using detail::ascii_lower;

using Idna = CHandle<UIDNA, uidna_close>;

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Nontransitional processing with CheckBidi and CheckJoiners; UseSTD3ASCIIRules off (no option).
constexpr uint32_t kOptions = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                              UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;

// NOTE: ICU has no switches for CheckHyphens and VerifyDnsLength; it always reports what they
//       would check. With both false (beStrict = false) these errors are not errors.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Built once and never changed: ICU's IDNA object is immutable and safe to share between threads.
  static const Idna idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    Idna made(uidna_openUTS46(kOptions, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  // Mapping can make the text longer; try a generous buffer first, then the size ICU asks for.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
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
    // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
    auto ascii = uts46_to_ascii(domain);
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  // 3. If result is the empty string, domain-to-ASCII validation error, return failure.
  if (result.empty()) return std::nullopt;
  // 4. Return result.
  return result;
}

}  // namespace platform::url
