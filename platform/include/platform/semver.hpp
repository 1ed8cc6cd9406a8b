#pragma once
// Semantic versions (https://semver.org, 2.0.0): strict parsing, canonical text and precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata after '+', without the '+'; empty when absent

  // Precedence (SemVer §11). Build metadata takes no part, so versions differing only in it are
  // equivalent: equal under == and neither less than the other.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The whole text must be a version: no leading "v", no surrounding whitespace. Refuses leading
// zeros in numeric parts and numeric pre-release identifiers, empty identifiers, characters outside
// [0-9A-Za-z-], and major/minor/patch values that do not fit in 64 bits.
[[nodiscard]] std::optional<Version> parse(std::string_view text);

// Canonical text: "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
[[nodiscard]] std::string to_string(const Version& version);

}  // namespace platform::semver
