#pragma once
// The release manifest of the update feed (latest.json), read strictly:
//
//   {"version": "v1.2.3",              required ("name" is accepted in its place); leading "v"s
//                                      are dropped, the rest must be a semantic version
//    "notes": "...",                   optional text
//    "pub_date": "2026-12-14T10:00:00Z",  optional; an RFC 3339 date-time when present
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of .minisig>"}},
//    "url": "...", "signature": "..."}  used only when "platforms" is absent
//
// Other keys are ignored; repeated keys and values of the wrong JSON type are refused.
#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/updater.hpp"

namespace platform::release_manifest {

// The platform key this build looks up in "platforms": "linux-<architecture>", e.g. "linux-x86_64".
[[nodiscard]] std::string_view platform_key();

// Reads a manifest body. The release's platform entry (the one for `platform_key`, or the
// top-level url and signature when there is no "platforms") must give an https URL and a
// signature text whatever the version. nullopt when the release is not newer than `running` by
// semantic-version precedence.
[[nodiscard]] Result<std::optional<UpdateRecord>> read(std::string_view body, const semver::Version& running,
                                                       std::string_view platform_key);

// True when `text` is an RFC 3339 date-time (section 5.6), e.g. "2026-12-14T10:00:00.5+01:00".
[[nodiscard]] bool is_rfc3339_date_time(std::string_view text);

}  // namespace platform::release_manifest
