#pragma once
// The permission table: which window may call which command from which kind of page.
//
// Every page-bridge call is checked here before any handler runs. The table is resolved from
// permission manifests (what permissions exist and which commands each allows or denies) and
// capabilities (which windows get which permissions, for built-in pages and/or remote URLs).
//
// Manifest JSON (unknown keys, repeated keys and wrong types are refused):
//   {
//     "name": "event",                         // manifest name; "app" is the program's own
//     "default": {                             // optional: the set named "default"
//       "description": "...",                  // optional
//       "permissions": ["allow-listen", ...]
//     },
//     "permissions": [
//       { "identifier": "allow-listen",        // unique in the manifest, no ':'
//         "description": "...",                // optional
//         "commands": { "allow": ["listen"], "deny": [] },     // optional, each list optional
//         "scope": { "allow": [<any JSON>], "deny": [...] } }  // optional, each list optional
//     ],
//     "sets": [                                // optional
//       { "identifier": "...", "description": "...", "permissions": [...] }
//     ]
//   }
// Inside a manifest, a set member without ':' names a permission or set of the same manifest;
// one with ':' is "<manifest>:<identifier>" ("event:default"). Sets nest; a cycle is an
// error. Command names hold no '.', which joins family and command in the table's keys.
//
// Capability JSON:
//   {
//     "identifier": "main",
//     "description": "...",                    // optional
//     "windows": ["main"],                     // window-label globs
//     "webviews": [],                          // optional: webview-label globs
//     "local": true,                           // optional, default true: built-in pages
//     "remote": ["https://app.example/*"],     // optional: remote URL patterns
//     "permissions": ["default", "allow-probe-web-app"]
//   }
// In a capability, "<manifest>:<identifier>" names a platform permission or set (split at the
// last ':'); a bare identifier names one of the program's own manifest ("app"), except the bare
// "default", which names the platform's default set (the default set of the manifest
// "platform", gathering the default sets of its families).
//
// Command keys in the table: a command of the program's own manifest is keyed by its bare name
// ("probe_web_app"); a platform command by "<family>.<command>", the family being its manifest's
// name ("event.listen", "window.inner_size"). Only platform keys hold a '.'.
//
// Globs (window and webview labels): '*' any run of characters, '?' one character, '[abc]',
// '[a-z]' and '[!a-z]' one character of (or not of) a class; ']' first in a class is literal.
// There is no escape character: '[*]' matches a literal '*'. An unclosed class ("[]" included),
// a reversed range, an empty pattern or invalid UTF-8 do not parse.
//
// Remote URL patterns: "http(s)://host[:port]/<path glob>", parsed with the WHATWG parser. A
// page URL matches when its parsed scheme, host and port (the scheme's default port filled
// in) equal the pattern's, it carries no user name or password, and its path matches the
// pattern's path, where '*' matches any run of characters ('/' included) and everything else
// is literal. The query and fragment of the page are not looked at. A pattern with credentials,
// a query, a fragment, a '*' in its host or another scheme does not parse.
//
// Built-in ("local") pages: exactly the URLs with our scheme (kBuiltinScheme), host
// "localhost", no port and no credentials (platform::is_builtin_page). No http(s) URL is ever
// local.
//
// Webview labels: each window holds one webview with the window's label, so the check matches
// webview patterns against the window label.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform::acl {

// The manifest name reserved for the program's own commands.
inline constexpr std::string_view kAppManifest = "app";
// The manifest whose default set is the platform's default set, named "default" in capabilities.
inline constexpr std::string_view kPlatformManifest = "platform";

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // label patterns
  std::vector<std::string> webviews;     // label patterns
  bool local = true;                     // covers pages of the built-in page origin
  std::vector<std::string> remote_urls;  // URL patterns such as "https://host/*"
  std::vector<std::string> permissions;  // "allow-notify", "event:allow-listen", "default", ...
};

// --- Manifests ---------------------------------------------------------------------------------

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::vector<json::Json> scope_allow;
  std::vector<json::Json> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // permission or set identifiers
};

struct Manifest {
  std::string name;
  std::optional<PermissionSet> default_set;  // identifier "default"
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

[[nodiscard]] Result<Manifest> parse_manifest(std::string_view json_text);
[[nodiscard]] Result<Capability> parse_capability(std::string_view json_text);

// The table key of `command` declared by the manifest named `manifest_name`.
[[nodiscard]] std::string command_key(std::string_view manifest_name, std::string_view command);
// Whether a key names a platform command ("window.title") rather than one of the program's.
[[nodiscard]] bool is_platform_key(std::string_view key);

// --- Patterns ----------------------------------------------------------------------------------

class Glob {
 public:
  [[nodiscard]] static Result<Glob> parse(std::string_view pattern);
  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& text() const { return text_; }

  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class } kind = Kind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };

 private:
  std::string text_;
  std::vector<Token> tokens_;
};

class RemotePattern {
 public:
  [[nodiscard]] static Result<RemotePattern> parse(std::string_view pattern);
  [[nodiscard]] bool matches(const url::Url& page) const;
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  url::Host host_;
  std::uint16_t port_ = 0;  // default port filled in
  std::string path_;        // serialised path, '*' a wildcard
};

// --- The resolved table ------------------------------------------------------------------------

// One grant (or denial) of a command: for built-in pages (remote empty) or for one remote URL
// pattern, in windows or webviews matching the globs.
struct Entry {
  std::string capability;             // identifier of the capability it came from
  std::optional<std::string> remote;  // nullopt: built-in pages
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// "Command <key> not allowed by ACL"; a key longer than 200 characters (it comes from the
// page) is cut and ends in "…".
[[nodiscard]] std::string refusal_text(std::string_view command_key);

class Authority {
 public:
  // Parses every manifest and capability, checks every set of every manifest, and resolves the
  // capabilities into the table. Any fault is an error naming what is wrong.
  [[nodiscard]] static Result<Authority> build(std::vector<std::string_view> manifest_jsons,
                                               std::vector<std::string_view> capability_jsons);

  // Resolves a run-time capability against the same manifests; all or nothing. Safe to call
  // while other threads check.
  [[nodiscard]] Result<void> add_capability(const Capability& capability);

  // Deny entries first, then allowed ones. Fails with refusal_text(command_key).
  [[nodiscard]] Result<void> check(std::string_view command_key, std::string_view window_label,
                                   std::string_view page_url) const;

  [[nodiscard]] std::size_t allowed_key_count() const;
  // Every key with at least one allowed entry, in sorted order.
  [[nodiscard]] std::vector<std::string> allowed_keys() const;
  [[nodiscard]] std::vector<Entry> allowed_entries(std::string_view command_key) const;
  [[nodiscard]] std::vector<Entry> denied_entries(std::string_view command_key) const;

  Authority(Authority&&) noexcept;
  Authority& operator=(Authority&&) noexcept;
  ~Authority();

  struct State;

 private:
  explicit Authority(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::acl
