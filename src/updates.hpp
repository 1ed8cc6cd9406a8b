#pragma once
// Update checks (at start, every six hours, on request) and installs on request.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/breakable_mutex.hpp"
#include "platform/updater.hpp"

namespace vemra {

// The update found by the latest check; a newer finding replaces it, an install takes it.
class PendingUpdate {
 public:
  platform::BreakableMutex<std::optional<platform::UpdateRecord>>& slot() { return slot_; }

 private:
  platform::BreakableMutex<std::optional<platform::UpdateRecord>> slot_;
};

}  // namespace vemra

namespace vemra::updates {

inline constexpr const char* kUpdateReadyEvent = "vemra:update-ready";
inline constexpr const char* kCheckFailed = "Could not check for updates";
inline constexpr const char* kStateUnavailable = "Update state unavailable";
inline constexpr const char* kNothingReady = "No update is ready";
inline constexpr const char* kInstallFailed = "Update could not be installed. Vemra will keep running.";
inline constexpr std::chrono::seconds kInterval{21600};

struct UpdateStatus {
  bool available = false;
  std::optional<std::string> version;
};

// {"available":…,"version":… or null}
[[nodiscard]] nlohmann::ordered_json to_json(const UpdateStatus& status);

// One check: the found version, nothing, or an error text. A found release is announced to
// "main" with "vemra:update-ready" before it is stored in PendingUpdate. A failed check is logged
// with the updater's cause; an updater that cannot be built means nothing found, in silence
// (the start said why).
[[nodiscard]] platform::Result<std::optional<std::string>> check(platform::App& app);

// Checks now and then every six hours from the end of the previous check, on timers of the
// application's task runner (no worker sleeps). Only when the configuration has an updater. The
// first turn logs once why an updater cannot be built, or else removes what an interrupted
// install left before it checks.
void schedule(platform::App& app);

// One check in the background; its outcome is dropped.
void check_now(platform::App& app);

// The page's update_check: one check now, answered as the page sees it. Run it in a task.
[[nodiscard]] platform::Result<UpdateStatus> check_on_request(platform::App& app);

// The page's update_install: takes what the last check found, downloads, installs and restarts
// into it. Run it in a task. Never returns on success: the process is replaced by the new
// version. kNothingReady when no check found one; kInstallFailed when a step fails, with the
// cause in the log.
[[nodiscard]] platform::Result<void> install(platform::App& app);

// Whether the compile-time plugin settings have an "updater" entry.
[[nodiscard]] bool configured(const platform::App& app);

// One line "vemra: <what>: <cause>" on standard error, as the program's other lines there. The
// page only ever sees the fixed texts above; this is where the cause goes. Causes come from the
// updater, whose texts name status codes, files and folders, never a URL's query or signature
// bytes.
void log_failure(std::string_view what, std::string_view cause);

}  // namespace vemra::updates
