/*
 * Reads a release manifest and decides whether it offers a newer build for this platform. read
 * parses the JSON with limits on depth and size, and takes the version from "version" or "name".
 * It checks the optional notes and pub_date, then takes the url and signature from the platform's
 * entry or the top level, requiring https. Only after all checks pass does it compare versions, so
 * a malformed manifest fails even when it offers nothing newer.
 */
#include "internal/release_manifest.hpp"

#include <string>

#include "platform/json.hpp"
#include "platform/url.hpp"

namespace platform::release_manifest {
namespace {

// 1 MiB, passed to the strict parser as its size limit.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `pos` as a number; nullopt when any is not a digit or the text is too short.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t count) {
  // Fails when the text is too short: with six characters, pos 5 and count 2 would need index 6.
  if (pos + count > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    // Callers ask for 2 or 4 digits, so the value stays at most 9999.
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// Every fourth year is a leap year, except those divisible by 100 but not by 400.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12. is_rfc3339_date_time checks that range earlier in the same condition,
  // so this is only reached with a valid month.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

Result<semver::Version> version_of(const json::Json& manifest) {
  // "name" stands in for "version" only when "version" is absent.
  const char* key = manifest.contains("version") ? "version" : "name";
  if (!manifest.contains(key)) return fail("The release manifest has no version");
  auto text = json::get_string(manifest, key);
  if (!text) return fail("The release manifest's version is not text");
  std::string_view rest = *text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  auto version = semver::parse(rest);
  if (!version) return fail("The release manifest's version is not a semantic version");
  return std::move(*version);
}

struct Entry {
  std::string url;
  std::string signature;
};

// The url and signature of one object: the platform entry, or the manifest itself.
Result<Entry> entry_of(const json::Json& object) {
  auto url = json::get_string(object, "url");
  auto signature = json::get_string(object, "signature");
  if (!url || !signature || url->empty() || signature->empty()) {
    return fail("The release manifest gives no archive URL and signature for this platform");
  }
  if (!url::is_https(*url)) return fail("The release manifest's archive URL is not an https URL");
  return Entry{std::move(*url), std::move(*signature)};
}

Result<Entry> platform_entry(const json::Json& manifest, std::string_view key) {
  // Without "platforms", the manifest itself must carry the url and signature.
  if (!manifest.contains("platforms")) return entry_of(manifest);
  const auto& platforms = manifest.at("platforms");
  if (!platforms.is_object()) return fail("The release manifest's platforms are not an object");
  // The platform key is matched exactly.
  const auto found = platforms.find(std::string(key));
  if (found == platforms.end() || !found->is_object()) {
    return fail("The release manifest has no entry for this platform");
  }
  return entry_of(*found);
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";  // matches no published archive, so a check fails instead of installing another CPU's build
#endif
}

bool is_rfc3339_date_time(std::string_view s) {
  // full-date "T" partial-time time-offset; "T" and "Z" may be lower case (RFC 3339 section 5.6).
  const auto year = digits_at(s, 0, 4);
  const auto month = digits_at(s, 5, 2);
  const auto day = digits_at(s, 8, 2);
  // The day's digits being present proves at least 10 characters, so s[4] and s[7] exist.
  if (!year || !month || !day || s[4] != '-' || s[7] != '-') return false;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return false;
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  const auto hour = digits_at(s, 11, 2);
  const auto minute = digits_at(s, 14, 2);
  const auto second = digits_at(s, 17, 2);
  // The seconds' digits being present proves at least 19 characters, so s[13] and s[16] exist.
  if (!hour || !minute || !second || s[13] != ':' || s[16] != ':') return false;
  if (*hour > 23 || *minute > 59 || *second > 60) return false;  // 60: a leap second
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    // A fraction needs at least one digit and may have any number of them.
    const std::size_t start = ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return false;
  }
  // An offset or 'Z' is required, so text that ends after the seconds fails.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  const auto offset_hour = digits_at(s, pos + 1, 2);
  const auto offset_minute = digits_at(s, pos + 4, 2);
  // The offset must be ±hh:mm and end the text. "+05:30" passes, but "+0530" and "+05:30x" fail.
  return offset_hour && offset_minute && s[pos + 3] == ':' && *offset_hour <= 23 && *offset_minute <= 59 &&
         pos + 6 == s.size();
}

Result<std::optional<UpdateRecord>> read(std::string_view body, const semver::Version& running,
                                         std::string_view platform_key) {
  // Nesting deeper than 16 levels, or a body over the byte cap, fails as invalid JSON.
  auto parsed = json::parse_strict(body, {.max_depth = 16, .max_bytes = kMaxManifestBytes});
  if (!parsed) return fail("The release manifest is not valid JSON");
  const json::Json& manifest = *parsed;
  if (!manifest.is_object()) return fail("The release manifest is not a JSON object");

  auto version = version_of(manifest);
  if (!version) return version.error();
  auto notes = json::get_optional_string(manifest, "notes");
  if (!notes) return fail("The release manifest's notes are not text");
  auto pub_date = json::get_optional_string(manifest, "pub_date");
  if (!pub_date) return fail("The release manifest's pub_date is not text");
  // A pub_date, when given, must be a full RFC 3339 date and time.
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return fail("The release manifest's pub_date is not an RFC 3339 date and time");
  }
  // The platform entry must be usable even when the release turns out not to be newer.
  auto entry = platform_entry(manifest, platform_key);
  if (!entry) return entry.error();

  // An equal or older version gives an empty optional rather than an error.
  if (!(*version > running)) return std::optional<UpdateRecord>{};
  return std::optional<UpdateRecord>{UpdateRecord{
      .version = semver::to_string(*version),
      .notes = notes->value_or(""),
      .pub_date = std::move(*pub_date),
      .url = std::move(entry->url),
      .signature = std::move(entry->signature),
  }};
}

}  // namespace platform::release_manifest
