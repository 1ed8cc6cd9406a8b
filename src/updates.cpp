#include "updates.hpp"

#include <memory>

#include "commands.hpp"

namespace vemra::updates {

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json j;
  j["available"] = status.available;
  j["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  return j;
}

bool configured(const platform::App& app) {
  const auto& plugins = app.plugin_config();
  return plugins.is_object() && plugins.contains("updater");
}

platform::Result<std::optional<std::string>> check(platform::App& app) {
  if (!configured(app)) return std::optional<std::string>{};
  auto updater = app.make_updater();
  if (!updater) return std::optional<std::string>{};  // not reported anywhere
  auto found = updater.value()->check();
  if (!found) return platform::fail(kCheckFailed);  // the updater's own text is dropped
  if (!found.value()) return std::optional<std::string>{};
  auto record = std::move(*found.value());
  std::string version = record.version;
  if (auto main = app.window("main")) {
    nlohmann::ordered_json payload;
    payload["version"] = version;
    (void)main->emit(kUpdateReadyEvent, payload);
  }
  auto pending = app.state<PendingUpdate>();
  if (!pending) return platform::fail(kStateUnavailable);
  if (!pending->slot().with([&](auto& slot) { slot = std::move(record); })) return platform::fail(kStateUnavailable);
  return std::optional<std::string>{std::move(version)};
}

namespace {

// The repeating schedule: each run re-arms the next one when its check has ended.
struct Schedule : std::enable_shared_from_this<Schedule> {
  platform::App& app;
  platform::Runtime& runtime;
  Schedule(platform::App& a, platform::Runtime& r) : app(a), runtime(r) {}

  void arm(std::chrono::milliseconds delay) {
    auto self = shared_from_this();
    (void)runtime.after(delay, [self] {
      (void)check(self->app);
      self->arm(kInterval);
    });
  }
};

}  // namespace

void schedule(platform::App& app, platform::Runtime& runtime) {
  if (!configured(app)) return;
  std::make_shared<Schedule>(app, runtime)->arm(std::chrono::milliseconds{0});
}

void check_now(platform::App& app, platform::Runtime& runtime) {
  (void)runtime.spawn([&app] { (void)check(app); });
}

}  // namespace vemra::updates

namespace vemra::commands {

platform::Result<updates::UpdateStatus> update_check(platform::App& app, platform::Window& window) {
  if (auto ok = require_web_app(window); !ok) return ok.error();
  auto found = updates::check(app);
  if (!found) return found.error();
  return updates::UpdateStatus{found.value().has_value(), found.value()};
}

platform::Result<void> update_install(platform::App& app, platform::Window& window) {
  if (auto ok = require_web_app(window); !ok) return ok;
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
