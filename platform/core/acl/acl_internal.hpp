#pragma once
// Inside the permission authority: the resolved table and the resolution step shared by the
// build and by run-time capabilities.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/acl.hpp"

namespace platform::acl {

// An entry with its patterns parsed once, at resolution.
struct CompiledEntry {
  Entry entry;
  std::optional<RemotePattern> remote;  // nullopt: built-in pages
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
};

using Table = std::map<std::string, std::vector<CompiledEntry>, std::less<>>;
using Manifests = std::map<std::string, Manifest, std::less<>>;

struct Authority::State {
  Manifests manifests;  // fixed after build; read without the lock

  mutable std::shared_mutex mutex;  // guards everything below
  Table allowed;
  Table denied;
  std::set<std::string, std::less<>> capabilities;  // identifiers already resolved
};

struct Resolved {
  std::string capability;
  Table allowed;
  Table denied;
};

// Checks identifiers and sets of every manifest and indexes them by name.
[[nodiscard]] Result<Manifests> index_manifests(std::vector<Manifest> manifests);
// Resolves one capability against the manifests into table entries.
[[nodiscard]] Result<Resolved> resolve(const Manifests& manifests, const Capability& capability);
// Adds the resolved entries to the state; refuses a capability identifier seen before.
// The caller holds the state's lock for writing.
[[nodiscard]] Result<void> merge(Authority::State& state, Resolved resolved);

}  // namespace platform::acl
