#include "platform/semver.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace platform::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

bool has_leading_zero(std::string_view digits) { return digits.size() > 1 && digits.front() == '0'; }

// Splits on '.', keeping empty pieces so that "a..b" and a trailing '.' are seen and refused.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::optional<std::uint64_t> parse_number(std::string_view digits) {
  if (!is_numeric(digits) || has_leading_zero(digits)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(const std::vector<std::string_view>& identifiers) {
  return std::all_of(identifiers.begin(), identifiers.end(), [](std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), is_identifier_char);
  });
}

// SemVer §11.4.1-2: numeric identifiers compare as numbers and sort before alphanumeric ones,
// which compare in ASCII order. Numeric identifiers have no leading zeros, so the shorter is the
// smaller and equal lengths compare digit by digit; no size limit applies.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  // §11.2: major, minor, patch numerically.
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // §11.3: a pre-release ranks below the release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  // §11.4: identifier by identifier; with an equal prefix, the longer list ranks higher.
  const std::size_t common = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

std::optional<Version> parse(std::string_view text) {
  // The core holds only digits and dots, so the first '-' opens the pre-release and the first '+'
  // opens the build metadata (which may itself contain '-').
  std::string_view build;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!valid_identifiers(split_dots(build))) return std::nullopt;
  }
  std::optional<std::vector<std::string_view>> pre;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = split_dots(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (!valid_identifiers(*pre)) return std::nullopt;
    for (const std::string_view id : *pre) {
      if (is_numeric(id) && has_leading_zero(id)) return std::nullopt;
    }
  }

  const std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;

  Version version{*major, *minor, *patch, {}, std::string(build)};
  if (pre) version.pre.assign(pre->begin(), pre->end());
  return version;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += version.pre[i];
  }
  if (!version.build.empty()) {
    out += '+';
    out += version.build;
  }
  return out;
}

}  // namespace platform::semver
