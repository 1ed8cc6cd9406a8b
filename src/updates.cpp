#include "updates.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "main_window.hpp"

namespace vemra::updates {

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json j;
  j["available"] = status.available;
  j["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  return j;
}

bool configured(const platform::App& app) { return app.plugin_settings().updater.has_value(); }

void log_failure(std::string_view what, std::string_view cause) {
  std::string line = "vemra: ";
  line.append(what).append(": ").append(cause);
  // One line whatever the cause holds.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  // One write, so that lines of threads logging at once do not interleave.
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

namespace {

platform::Result<std::optional<std::string>> check_with(platform::App& app, platform::Updater& updater) {
  auto found = updater.check();
  if (!found) {
    log_failure("could not check for updates", found.message());
    return platform::fail(kCheckFailed);
  }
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

// The first turn, at start: says once why there are no updates, or clears what an interrupted
// install left (on a worker: a large tree takes a while) and checks.
void start(platform::App& app) {
  auto updater = app.make_updater();
  if (!updater) {
    log_failure("updates are off", updater.message());
    return;
  }
  if (auto removed = updater.value()->remove_leftovers(); !removed) {
    log_failure("an interrupted update's folder was left", removed.message());
  }
  (void)check_with(app, *updater.value());
}

}  // namespace

platform::Result<std::optional<std::string>> check(platform::App& app) {
  if (!configured(app)) return std::optional<std::string>{};
  auto updater = app.make_updater();
  if (!updater) return std::optional<std::string>{};  // said once, at start
  return check_with(app, *updater.value());
}

namespace {

// The repeating schedule: each run re-arms the next one when its check has ended.
struct Schedule : std::enable_shared_from_this<Schedule> {
  platform::App& app;
  explicit Schedule(platform::App& a) : app(a) {}

  void arm(std::chrono::milliseconds delay, bool first) {
    auto self = shared_from_this();
    (void)app.tasks().after(delay, [self, first] {
      if (first) {
        start(self->app);
      } else {
        (void)check(self->app);
      }
      self->arm(kInterval, false);
    });
  }
};

}  // namespace

void schedule(platform::App& app) {
  if (!configured(app)) return;
  std::make_shared<Schedule>(app)->arm(std::chrono::milliseconds{0}, true);
}

void check_now(platform::App& app) {
  (void)app.tasks().spawn([&app] { (void)check(app); });
}

platform::Result<UpdateStatus> check_on_request(platform::App& app) {
  auto found = check(app);
  if (!found) return found.error();
  return UpdateStatus{found.value().has_value(), found.value()};
}

platform::Result<void> install(platform::App& app) {
  auto pending = app.state<PendingUpdate>();
  if (!pending) return platform::fail(kStateUnavailable);
  auto taken = pending->slot().with([](auto& slot) {
    auto record = std::move(slot);
    slot.reset();
    return record;
  });
  if (!taken) return platform::fail(kStateUnavailable);
  if (!*taken) return platform::fail(kNothingReady);
  const platform::UpdateRecord& record = **taken;
  // The page sees the one fixed text; the log gets the cause.
  const auto failed = [&record](std::string_view cause) -> platform::Result<void> {
    log_failure("the update to " + record.version + " could not be installed", cause);
    return platform::fail(kInstallFailed);
  };
  if (!configured(app)) return failed("the configuration has no updater");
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

}  // namespace vemra::updates
