// Resolving capabilities into the permission table: permission identifiers are split into
// manifest and name, sets are expanded recursively, and each allowed or denied command gets one
// entry per kind of page the capability covers.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl_internal.hpp"
#include "platform/text.hpp"

namespace platform::acl {
namespace {

// Wraps a name in double quotes for error texts, first cut by text::truncate_with_ellipsis to 120,
// so a long identifier from a manifest or capability cannot make a message arbitrarily long.
std::string quote_name(std::string_view s) { return "\"" + text::truncate_with_ellipsis(s, 120) + "\""; }

// A permission identifier taken apart: the manifest that owns it and the identifier within that
// manifest.
struct Ref {
  std::string manifest;
  std::string id;
};

// Builds the name used in messages and on the expansion stack. Identifiers of the program's
// manifest stay bare, and so does the platform's default set. Every other pair reads
// "manifest:id", so Ref{"fs", "read"} gives "fs:read".
std::string qualified(const Ref& ref) {
  if (ref.manifest == kAppManifest) return ref.id;
  if (ref.manifest == kPlatformManifest && ref.id == "default") return ref.id;
  return ref.manifest + ":" + ref.id;
}

// "<manifest>:<id>", split at the last ':'. Without a ':', the identifier belongs to
// `bare_owner`: the program's manifest for capabilities, the set's own manifest inside a set.
Result<Ref> split(std::string_view identifier, std::string_view bare_owner) {
  // Splitting at the last colon means "a:b:c" yields manifest "a:b" and identifier "c".
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) {
    if (identifier.empty()) return Error{"empty permission identifier"};
    return Ref{std::string(bare_owner), std::string(identifier)};
  }
  // A colon at either end, as in ":read" or "fs:", would leave one half empty, so it is refused.
  if (colon == 0 || colon + 1 == identifier.size()) {
    return Error{"malformed permission identifier " + quote_name(identifier)};
  }
  return Ref{std::string(identifier.substr(0, colon)), std::string(identifier.substr(colon + 1))};
}

// "default" never matches an entry of `sets`; it means the manifest's optional default set, and
// yields null when the manifest has none.
const PermissionSet* find_set(const Manifest& manifest, std::string_view id) {
  if (id == "default") return manifest.default_set ? &*manifest.default_set : nullptr;
  for (const PermissionSet& set : manifest.sets) {
    if (set.identifier == id) return &set;
  }
  return nullptr;
}

// A linear scan. Once index_manifests has accepted a manifest, its identifiers are unique, so the
// first match is the only one.
const Permission* find_permission(const Manifest& manifest, std::string_view id) {
  for (const Permission& permission : manifest.permissions) {
    if (permission.identifier == id) return &permission;
  }
  return nullptr;
}

// One permission reached by expansion, with the manifest it came from. The manifest's name
// prefixes each of its commands in command_key.
struct Granted {
  const Manifest* manifest;
  const Permission* permission;
};

// Expands permission references depth first, in order, each permission once.
class Expander {
 public:
  explicit Expander(const Manifests& manifests) : manifests_(manifests) {}

  // A permission is appended to out_ only the first time it is reached; repeats through other sets
  // are silent. A set pushes its name onto stack_ and expands its members in order. Reaching a
  // name already on the stack is a cycle: with stack [fs:a, fs:b] and fs:a reached again, the
  // error reads "fs:a -> fs:b -> fs:a". On any error the stack is left as it is, and every caller
  // here drops the expander at that point.
  Result<void> expand(const Ref& ref) {
    const std::string name = qualified(ref);
    const auto manifest = manifests_.find(ref.manifest);
    if (manifest == manifests_.end()) {
      return Error{"unknown permission " + quote_name(name) + ": no manifest " +
                   quote_name(ref.manifest)};
    }
    if (const Permission* permission = find_permission(manifest->second, ref.id)) {
      if (seen_.insert(permission).second) out_.push_back({&manifest->second, permission});
      return {};
    }
    const PermissionSet* set = find_set(manifest->second, ref.id);
    if (set == nullptr) return Error{"unknown permission " + quote_name(name)};
    if (std::find(stack_.begin(), stack_.end(), name) != stack_.end()) {
      std::string chain;
      for (const std::string& step : stack_) chain += step + " -> ";
      return Error{"permission set cycle: " + chain + name};
    }
    stack_.push_back(name);
    for (const std::string& member : set->permissions) {
      // A bare member belongs to the set's own manifest, not to the program's, so sets can refer
      // to their siblings without a prefix.
      auto member_ref = split(member, manifest->second.name);
      if (!member_ref) return Error{"set " + quote_name(name) + ": " + member_ref.message()};
      if (auto ok = expand(*member_ref); !ok) return ok;
    }
    stack_.pop_back();
    return {};
  }

  // Holds the permissions in the order they were first reached, each one once.
  [[nodiscard]] const std::vector<Granted>& granted() const { return out_; }

 private:
  const Manifests& manifests_;
  std::vector<std::string> stack_;
  // Keyed by address. This holds only because the manifests map is not changed while an expander
  // is using it.
  std::set<const Permission*> seen_;
  std::vector<Granted> out_;
};

// Parses each pattern in order and stops at the first that fails. The error names the capability,
// the kind of pattern and the pattern itself.
Result<std::vector<Glob>> compile_globs(const std::vector<std::string>& patterns,
                                        std::string_view what, std::string_view capability) {
  std::vector<Glob> out;
  for (const std::string& pattern : patterns) {
    auto glob = Glob::parse(pattern);
    if (!glob) {
      return Error{"capability " + quote_name(capability) + ": " + std::string(what) + " " +
                   quote_name(pattern) + ": " + glob.message()};
    }
    out.push_back(std::move(glob).value());
  }
  return out;
}

// table[key] creates an empty list for a new command. Entries of one capability differ only in
// `remote`, so an existing entry with the same pair already grants the same pages.
void add_entry(Table& table, const std::string& key, const CompiledEntry& entry) {
  std::vector<CompiledEntry>& list = table[key];
  // Two permissions of one capability may name the same command; one entry says it all.
  for (const CompiledEntry& existing : list) {
    if (existing.entry.capability == entry.entry.capability &&
        existing.entry.remote == entry.entry.remote) {
      return;
    }
  }
  list.push_back(entry);
}

}  // namespace

// Within a manifest, the identifiers of permissions and sets share one namespace, and "default" is
// reserved there whenever a default set exists. Across manifests, names must be unique. After
// indexing, every set is expanded once to prove it resolves.
Result<Manifests> index_manifests(std::vector<Manifest> manifests) {
  Manifests index;
  for (Manifest& manifest : manifests) {
    // The name is copied because the manifest is moved into the index below, and the error for a
    // repeated name still needs it.
    const std::string name = manifest.name;
    std::set<std::string_view> ids;
    if (manifest.default_set) ids.insert("default");
    for (const Permission& permission : manifest.permissions) {
      if (!ids.insert(permission.identifier).second) {
        return Error{"manifest " + quote_name(name) + ": repeated identifier " +
                     quote_name(permission.identifier)};
      }
    }
    for (const PermissionSet& set : manifest.sets) {
      if (!ids.insert(set.identifier).second) {
        return Error{"manifest " + quote_name(name) + ": repeated identifier " +
                     quote_name(set.identifier)};
      }
    }
    if (!index.emplace(name, std::move(manifest)).second) {
      return Error{"repeated manifest " + quote_name(name)};
    }
  }
  // Every set must expand, used or not: a broken manifest is a build fault, not a latent one.
  for (const auto& [name, manifest] : index) {
    std::vector<const PermissionSet*> sets;
    if (manifest.default_set) sets.push_back(&*manifest.default_set);
    for (const PermissionSet& set : manifest.sets) sets.push_back(&set);
    for (const PermissionSet* set : sets) {
      Expander expander(index);
      if (auto ok = expander.expand(Ref{name, set->identifier}); !ok) {
        return Error{"manifest " + quote_name(name) + ": " + ok.message()};
      }
    }
  }
  return index;
}

// The capability is checked first, then its glob patterns are compiled. There is one entry for
// local pages, if covered, plus one per remote URL pattern. Every allowed or denied command then
// receives each of those entries, so a local capability with two remote URLs adds three entries
// per command.
Result<Resolved> resolve(const Manifests& manifests, const Capability& capability) {
  const std::string& id = capability.identifier;
  if (id.empty()) return Error{"capability without identifier"};
  if (capability.windows.empty() && capability.webviews.empty()) {
    return Error{"capability " + quote_name(id) + " names no window or webview"};
  }
  if (!capability.local && capability.remote_urls.empty()) {
    return Error{"capability " + quote_name(id) + " covers no pages"};
  }

  auto windows = compile_globs(capability.windows, "window pattern", id);
  if (!windows) return windows.error();
  auto webviews = compile_globs(capability.webviews, "webview pattern", id);
  if (!webviews) return webviews.error();

  std::vector<CompiledEntry> entries;
  CompiledEntry base;
  base.entry.capability = id;
  base.entry.windows = capability.windows;
  base.entry.webviews = capability.webviews;
  base.windows = std::move(windows).value();
  base.webviews = std::move(webviews).value();
  // The local entry keeps an empty `remote`, which add_entry uses to tell it apart from the remote
  // entries.
  if (capability.local) entries.push_back(base);
  for (const std::string& pattern : capability.remote_urls) {
    auto remote = RemotePattern::parse(pattern);
    if (!remote) return Error{"capability " + quote_name(id) + ": " + remote.message()};
    // Each remote entry copies the compiled window and webview globs of the base entry and adds
    // only its own URL pattern.
    CompiledEntry entry = base;
    entry.entry.remote = pattern;
    entry.remote = std::move(remote).value();
    entries.push_back(std::move(entry));
  }

  Expander expander(manifests);
  for (const std::string& identifier : capability.permissions) {
    // The bare "default" is the platform's default set; the program's manifest has none.
    auto ref = identifier == "default" ? Result<Ref>(Ref{std::string(kPlatformManifest), "default"})
                                       : split(identifier, kAppManifest);
    if (!ref) return Error{"capability " + quote_name(id) + ": " + ref.message()};
    if (auto ok = expander.expand(*ref); !ok) {
      return Error{"capability " + quote_name(id) + ": " + ok.message()};
    }
  }

  Resolved resolved;
  resolved.capability = id;
  // Allow and deny lists are kept in separate tables, keyed by the granting permission's manifest
  // name and the command.
  for (const Granted& granted : expander.granted()) {
    for (const std::string& command : granted.permission->allow) {
      const std::string key = command_key(granted.manifest->name, command);
      for (const CompiledEntry& entry : entries) add_entry(resolved.allowed, key, entry);
    }
    for (const std::string& command : granted.permission->deny) {
      const std::string key = command_key(granted.manifest->name, command);
      for (const CompiledEntry& entry : entries) add_entry(resolved.denied, key, entry);
    }
  }
  return resolved;
}

// A capability identifier already in `state` is refused before either table changes, so a repeat
// adds nothing. Lists are appended rather than replaced, so entries from several capabilities
// build up under one command key.
Result<void> merge(Authority::State& state, Resolved resolved) {
  if (!state.capabilities.insert(resolved.capability).second) {
    return Error{"repeated capability " + quote_name(resolved.capability)};
  }
  for (auto& [key, list] : resolved.allowed) {
    auto& into = state.allowed[key];
    std::move(list.begin(), list.end(), std::back_inserter(into));
  }
  for (auto& [key, list] : resolved.denied) {
    auto& into = state.denied[key];
    std::move(list.begin(), list.end(), std::back_inserter(into));
  }
  return {};
}

}  // namespace platform::acl
