// Reading permission manifests and capabilities from JSON, strictly: repeated keys, unknown
// keys and values of the wrong type are errors, so a typo in a grant cannot pass unnoticed.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/acl.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace platform::acl {
namespace {

using json::Json;

// Texts quote names from the files; keep the quotes short.
std::string quote_name(std::string_view s) { return "\"" + text::truncate_with_ellipsis(s, 80) + "\""; }

// Prefixes the message with its location, so at("manifest", "empty name") reads "manifest: empty
// name".
Error at(std::string_view where, std::string_view what) {
  return Error{std::string(where) + ": " + std::string(what)};
}

// Fails on a value that is not an object and on the first key missing from `known`; it requires no
// key to be present, so callers check the required ones themselves.
Result<void> only_keys(const Json& obj, std::string_view where,
                       std::initializer_list<std::string_view> known) {
  if (!obj.is_object()) return at(where, "expected an object");
  for (const auto& item : obj.items()) {
    bool found = false;
    for (std::string_view k : known) found = found || item.key() == k;
    if (!found) return at(where, "unknown key " + quote_name(item.key()));
  }
  return {};
}

// Whatever json::get_string reports on failure is returned with the location prefix added.
Result<std::string> required_string(const Json& obj, std::string_view where, const char* key) {
  auto value = json::get_string(obj, key);
  if (!value) return at(where, value.message());
  return std::move(value).value();
}

// An absent key gives an empty string, so absence and "" read the same to callers.
Result<std::string> optional_string(const Json& obj, std::string_view where, const char* key) {
  if (!obj.contains(key)) return std::string();
  return required_string(obj, where, key);
}

// An absent key gives `fallback`; a present one goes through json::get_bool, and its failure keeps
// the location prefix.
Result<bool> optional_bool(const Json& obj, std::string_view where, const char* key,
                           bool fallback) {
  if (!obj.contains(key)) return fallback;
  auto value = json::get_bool(obj, key);
  if (!value) return at(where, value.message());
  return *value;
}

// A list of non-empty strings; absent means empty unless required.
Result<std::vector<std::string>> string_list(const Json& obj, std::string_view where,
                                             const char* key, bool required) {
  std::vector<std::string> out;
  // A required list may still be present and empty: only its absence is refused.
  if (!obj.contains(key)) {
    if (required) return at(where, "missing key \"" + std::string(key) + "\"");
    return out;
  }
  const Json& list = obj.at(key);
  if (!list.is_array()) {
    return at(where, "\"" + std::string(key) + "\" must be an array, not " +
                         std::string(json::type_name(list)));
  }
  for (const Json& item : list) {
    if (!item.is_string()) {
      return at(where, "\"" + std::string(key) + "\" must hold strings, not " +
                           std::string(json::type_name(item)));
    }
    // get_ref reads the string in place for the empty check, so only accepted strings are copied.
    if (item.get_ref<const std::string&>().empty()) {
      return at(where, "\"" + std::string(key) + "\" holds an empty string");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Unlike string_list, items may be any JSON value and are copied without checks; an absent key
// means an empty list.
Result<std::vector<Json>> value_list(const Json& obj, std::string_view where, const char* key) {
  std::vector<Json> out;
  if (!obj.contains(key)) return out;
  const Json& list = obj.at(key);
  if (!list.is_array()) return at(where, "\"" + std::string(key) + "\" must be an array");
  for (const Json& item : list) out.push_back(item);
  return out;
}

// Identifiers are joined with ':' in capabilities, so they cannot hold one themselves.
Result<void> check_identifier(std::string_view id, std::string_view where) {
  // The empty check comes first, so an empty identifier never reaches the ':' search.
  if (id.empty()) return at(where, "empty identifier");
  if (id.find(':') != std::string_view::npos) {
    return at(where, "identifier " + quote_name(id) + " must not contain ':'");
  }
  return {};
}

// With `is_default` the object is the manifest's default set: it may not carry an "identifier" and
// always gets "default". Other sets require "identifier". Both require "permissions", though the
// list may be empty.
Result<PermissionSet> read_set(const Json& obj, std::string_view where, bool is_default) {
  if (auto ok = only_keys(obj, where, is_default ? std::initializer_list<std::string_view>{
                                                       "description", "permissions"}
                                                 : std::initializer_list<std::string_view>{
                                                       "identifier", "description",
                                                       "permissions"});
      !ok) {
    return ok.error();
  }
  PermissionSet set;
  if (is_default) {
    set.identifier = "default";
  } else {
    auto id = required_string(obj, where, "identifier");
    if (!id) return id.error();
    set.identifier = std::move(id).value();
  }
  // Runs for the fixed "default" too, so both kinds of set go through one check.
  if (auto ok = check_identifier(set.identifier, where); !ok) return ok.error();
  auto description = optional_string(obj, where, "description");
  if (!description) return description.error();
  set.description = std::move(description).value();
  auto members = string_list(obj, where, "permissions", true);
  if (!members) return members.error();
  set.permissions = std::move(members).value();
  return set;
}

Result<Permission> read_permission(const Json& obj, std::string_view where) {
  if (auto ok = only_keys(obj, where, {"identifier", "description", "commands", "scope"}); !ok) {
    return ok.error();
  }
  Permission permission;
  auto id = required_string(obj, where, "identifier");
  if (!id) return id.error();
  permission.identifier = std::move(id).value();
  if (auto ok = check_identifier(permission.identifier, where); !ok) return ok.error();
  // Later messages name the permission, as in `manifest "fs" permission "read" commands: ...`,
  // while the identifier check above still uses the shorter location.
  const std::string here = std::string(where) + " " + quote_name(permission.identifier);

  auto description = optional_string(obj, here, "description");
  if (!description) return description.error();
  permission.description = std::move(description).value();

  // Without "commands", or with an empty "commands" object, both allow and deny stay empty.
  if (obj.contains("commands")) {
    const Json& commands = obj.at("commands");
    const std::string there = here + " commands";
    if (auto ok = only_keys(commands, there, {"allow", "deny"}); !ok) return ok.error();
    auto allow = string_list(commands, there, "allow", false);
    if (!allow) return allow.error();
    auto deny = string_list(commands, there, "deny", false);
    if (!deny) return deny.error();
    permission.allow = std::move(allow).value();
    permission.deny = std::move(deny).value();
    // A '.' would let a program command pose as a platform one ("window.close").
    for (const auto* list : {&permission.allow, &permission.deny}) {
      for (const std::string& command : *list) {
        if (command.find('.') != std::string::npos) {
          // The first command holding a '.' ends the read, whether it sits in allow or in deny.
          return at(there, "command " + quote_name(command) + " must not contain '.'");
        }
      }
    }
  }
  // Scope values are kept as raw JSON; apart from sitting in arrays, their shape is not checked
  // here.
  if (obj.contains("scope")) {
    const Json& scope = obj.at("scope");
    const std::string there = here + " scope";
    if (auto ok = only_keys(scope, there, {"allow", "deny"}); !ok) return ok.error();
    auto allow = value_list(scope, there, "allow");
    if (!allow) return allow.error();
    auto deny = value_list(scope, there, "deny");
    if (!deny) return deny.error();
    permission.scope_allow = std::move(allow).value();
    permission.scope_deny = std::move(deny).value();
  }
  return permission;
}

}  // namespace

// Parses one manifest in order: strict JSON, known top-level keys only, a non-empty name, then the
// optional default set, permissions and sets, stopping at the first error. Identifiers repeated
// across permissions or sets are not checked here.
Result<Manifest> parse_manifest(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return at("manifest", parsed.message());
  const Json& doc = *parsed;
  if (auto ok = only_keys(doc, "manifest", {"name", "default", "permissions", "sets"}); !ok) {
    return ok.error();
  }
  Manifest manifest;
  auto name = required_string(doc, "manifest", "name");
  if (!name) return name.error();
  manifest.name = std::move(name).value();
  // Unlike permission and set identifiers, the name is not run through check_identifier, so it may
  // hold ':' or '.'.
  if (manifest.name.empty()) return at("manifest", "empty name");
  const std::string where = "manifest " + quote_name(manifest.name);

  if (doc.contains("default")) {
    // The location grows with each level, so errors read like `manifest "fs" default set: ...`.
    auto set = read_set(doc.at("default"), where + " default set", true);
    if (!set) return set.error();
    manifest.default_set = std::move(set).value();
  }
  if (doc.contains("permissions")) {
    const Json& list = doc.at("permissions");
    // Array items that are not objects are refused by only_keys inside read_permission.
    if (!list.is_array()) return at(where, "\"permissions\" must be an array");
    for (const Json& item : list) {
      auto permission = read_permission(item, where + " permission");
      if (!permission) return permission.error();
      manifest.permissions.push_back(std::move(permission).value());
    }
  }
  if (doc.contains("sets")) {
    const Json& list = doc.at("sets");
    if (!list.is_array()) return at(where, "\"sets\" must be an array");
    for (const Json& item : list) {
      auto set = read_set(item, where + " set", false);
      if (!set) return set.error();
      manifest.sets.push_back(std::move(set).value());
    }
  }
  return manifest;
}

// Parses one capability. "permissions" is required, "local" defaults to true, and absent
// "windows", "webviews" and "remote" mean empty lists. Remote URLs and label patterns are kept as
// text here; nothing compiles them in this function.
Result<Capability> parse_capability(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return at("capability", parsed.message());
  const Json& doc = *parsed;
  if (auto ok = only_keys(doc, "capability",
                          {"identifier", "description", "windows", "webviews", "local", "remote",
                           "permissions"});
      !ok) {
    return ok.error();
  }
  Capability capability;
  auto id = required_string(doc, "capability", "identifier");
  if (!id) return id.error();
  capability.identifier = std::move(id).value();
  // The identifier is only checked for being non-empty; check_identifier is not applied, so a ':'
  // is accepted.
  if (capability.identifier.empty()) return at("capability", "empty identifier");
  const std::string where = "capability " + quote_name(capability.identifier);

  auto description = optional_string(doc, where, "description");
  if (!description) return description.error();
  capability.description = std::move(description).value();
  auto windows = string_list(doc, where, "windows", false);
  if (!windows) return windows.error();
  capability.windows = std::move(windows).value();
  auto webviews = string_list(doc, where, "webviews", false);
  if (!webviews) return webviews.error();
  capability.webviews = std::move(webviews).value();
  auto local = optional_bool(doc, where, "local", true);
  if (!local) return local.error();
  capability.local = *local;
  auto remote = string_list(doc, where, "remote", false);
  if (!remote) return remote.error();
  capability.remote_urls = std::move(remote).value();
  auto permissions = string_list(doc, where, "permissions", true);
  if (!permissions) return permissions.error();
  capability.permissions = std::move(permissions).value();
  return capability;
}

// Commands of the manifest named kAppManifest keep their bare name; any other manifest's are
// prefixed with its name and a '.', so manifest "window" and command "close" give "window.close".
// read_permission refuses '.' in command names, so app keys hold no '.' while the others always
// hold one.
std::string command_key(std::string_view manifest_name, std::string_view command) {
  if (manifest_name == kAppManifest) return std::string(command);
  std::string key(manifest_name);
  key.append(".").append(command);
  return key;
}

// A key is a platform key exactly when it holds a '.', which, as command_key builds keys, only
// prefixed ones do.
bool is_platform_key(std::string_view key) { return key.find('.') != std::string_view::npos; }

}  // namespace platform::acl
