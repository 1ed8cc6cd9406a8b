#include "updates.hpp"

#include <memory>

#include "window.hpp"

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
  if (auto main = app.window(window::kMainLabel)) {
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
  explicit Schedule(platform::App& a) : app(a) {}

  void arm(std::chrono::milliseconds delay) {
    auto self = shared_from_this();
    (void)app.tasks().after(delay, [self] {
      (void)check(self->app);
      self->arm(kInterval);
    });
  }
};

}  // namespace

void schedule(platform::App& app) {
  if (!configured(app)) return;
  std::make_shared<Schedule>(app)->arm(std::chrono::milliseconds{0});
}

void check_now(platform::App& app) {
  (void)app.tasks().spawn([&app] { (void)check(app); });
}

}  // namespace vemra::updates
