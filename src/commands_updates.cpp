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
  const platform::UpdateRecord& record = **taken;
  // The page sees the one fixed text; the log gets the cause.
  const auto failed = [&record](std::string_view cause) -> platform::Result<void> {
    updates::log_failure("the update to " + record.version + " could not be installed", cause);
    return platform::fail(updates::kInstallFailed);
  };
  if (!updates::configured(app)) return failed("the configuration has no updater");
  auto updater = app.make_updater();
  if (!updater) return failed(updater.message());
  // Before the download: a folder the user cannot replace would fail only after all of it.
  if (auto replaceable = updater.value()->check_replaceable(); !replaceable) return failed(replaceable.message());
  auto archive = updater.value()->download(record);
  if (!archive) return failed(archive.message());
  if (auto installed = updater.value()->install(archive.value()); !installed) return failed(installed.message());
  // Only returns when the new executable could not be started; the old one keeps running.
  auto restarted = updater.value()->restart();
  return failed(restarted ? "the restart returned" : restarted.message());
}

}  // namespace vemra::commands
