// Building the permission authority and growing it at run time.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acl_internal.hpp"

namespace platform::acl {

Authority::Authority(std::unique_ptr<State> state) : state_(std::move(state)) {}
Authority::Authority(Authority&&) noexcept = default;
Authority& Authority::operator=(Authority&&) noexcept = default;
Authority::~Authority() = default;

Result<Authority> Authority::build(std::vector<std::string_view> manifest_jsons,
                                   std::vector<std::string_view> capability_jsons) {
  std::vector<Manifest> manifests;
  for (std::string_view text : manifest_jsons) {
    auto manifest = parse_manifest(text);
    if (!manifest) return manifest.error();
    manifests.push_back(std::move(manifest).value());
  }
  auto index = index_manifests(std::move(manifests));
  if (!index) return index.error();

  auto state = std::make_unique<State>();
  state->manifests = std::move(index).value();
  for (std::string_view text : capability_jsons) {
    auto capability = parse_capability(text);
    if (!capability) return capability.error();
    auto resolved = resolve(state->manifests, *capability);
    if (!resolved) return resolved.error();
    // Not shared yet; no lock needed.
    if (auto ok = merge(*state, std::move(resolved).value()); !ok) return ok.error();
  }
  return Authority(std::move(state));
}

Result<void> Authority::add_capability(const Capability& capability) {
  // The manifests never change after build, so resolution runs outside the lock and a
  // failure leaves the table as it was.
  auto resolved = resolve(state_->manifests, capability);
  if (!resolved) return resolved.error();
  std::unique_lock lock(state_->mutex);
  return merge(*state_, std::move(resolved).value());
}

}  // namespace platform::acl
