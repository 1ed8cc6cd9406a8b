// The update commands: check now and answer what was found; install what the last check found.
#include "commands.hpp"
#include "updates.hpp"

namespace vemra::commands {

platform::Result<updates::UpdateStatus> update_check(platform::App& app) {
  auto found = updates::check(app);
  if (!found) return found.error();
  return updates::UpdateStatus{found.value().has_value(), found.value()};
}

platform::Result<void> update_install(platform::App& app) {
  auto pending = app.state<PendingUpdate>();
  if (!pending) return platform::fail(updates::kStateUnavailable);
  auto taken = pending->slot().with([](auto& slot) {
    auto record = std::move(slot);
    slot.reset();
    return record;
  });
  if (!taken) return platform::fail(updates::kStateUnavailable);
  if (!*taken) return platform::fail(updates::kNothingReady);
  if (!updates::configured(app)) return platform::fail(updates::kInstallFailed);
  auto updater = app.make_updater();
  if (!updater) return platform::fail(updates::kInstallFailed);
  auto archive = updater.value()->download(**taken);
  if (!archive) return platform::fail(updates::kInstallFailed);
  if (!updater.value()->install(archive.value())) return platform::fail(updates::kInstallFailed);
  // Only returns when the new executable could not be started; the old one keeps running.
  (void)updater.value()->restart();
  return platform::fail(updates::kInstallFailed);
}

}  // namespace vemra::commands
