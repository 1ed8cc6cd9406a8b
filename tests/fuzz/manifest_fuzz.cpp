// The update feed's release manifest on arbitrary input, read as by a program at 1.2.3. Whether a
// body is refused does not depend on the running version; a release handed out is newer than the
// running version, in canonical form, with an https URL and a signature, and is not newer than
// itself; the lowest possible running version gets the same release.
#include <cstdint>
#include <optional>
#include <string>

#include "auth_fuzz.hpp"
#include "platform/json.hpp"
#include "internal/release_manifest.hpp"
#include "platform/semver.hpp"
#include "platform/url.hpp"

namespace {

using platform::release_manifest::read;
using vemra::fuzz::require;

platform::semver::Version version(const char* text) {
  auto v = platform::semver::parse(text);
  if (!v) std::abort();
  return *v;
}

bool same(const platform::UpdateRecord& a, const platform::UpdateRecord& b) {
  return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date && a.url == b.url &&
         a.signature == b.signature;
}

void check_record(std::string_view body, const platform::UpdateRecord& record, const platform::semver::Version& running) {
  const auto released = platform::semver::parse(record.version);
  require(released.has_value(), "a release's version is a semantic version");
  require(platform::semver::to_string(*released) == record.version, "a release's version is in canonical form");
  require(*released > running, "a release is newer than the running version");
  const auto url = platform::url::parse(record.url);
  require(url && url->scheme == "https", "a release's archive URL is https");
  require(!record.signature.empty(), "a release has a signature");
  require(!record.pub_date || platform::release_manifest::is_rfc3339_date_time(*record.pub_date),
          "a release's date is an RFC 3339 date-time");

  const auto itself = read(body, *released, platform::release_manifest::platform_key());
  require(itself && !*itself, "a release is not newer than itself");
}

// A text the date reader accepts is accepted inside a manifest, unchanged.
void check_date(std::string_view text) {
  if (!platform::release_manifest::is_rfc3339_date_time(text)) return;
  platform::json::Json manifest;
  manifest["version"] = "9.9.9";
  manifest["pub_date"] = std::string(text);
  manifest["url"] = "https://example.test/a.tar.gz";
  manifest["signature"] = "s";
  const auto got = read(platform::json::dump_compact(manifest), version("1.2.3"), "linux-x86_64");
  require(got && *got && (*got)->pub_date == text, "a date the date reader accepts is kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto running = version("1.2.3");
  static const auto lowest = version("0.0.0-0");  // below every other version
  const auto body = vemra::fuzz::text_of(data, size);
  const auto key = platform::release_manifest::platform_key();

  const auto got = read(body, running, key);
  const auto from_lowest = read(body, lowest, key);
  require(got.ok() == from_lowest.ok(), "refusal does not depend on the running version");
  if (!got) {
    require(!got.message().empty(), "a manifest error has a text");
    require(got.message() == from_lowest.message(), "refusal does not depend on the running version");
  } else if (*got) {
    check_record(body, **got, running);
    require(*from_lowest && same(**from_lowest, **got), "the lowest version gets the same release");
  }
  check_date(body);
  return 0;
}
