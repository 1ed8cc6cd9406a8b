#pragma once
// The command surface: the table of pages' native commands (name, who may call, how it runs) and
// the invoke handler that answers them from it. Each entry points at its command's work in the
// feature's own module (updates, quick_ask, auth/, probe); the desktop services that belong to no
// feature are declared below, one function each, named as the command. A command's caller check is
// the table's, applied before the function runs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caller_checks.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/result.hpp"
#include "platform/serial_tasks.hpp"

namespace vemra {
struct Tray;
}  // namespace vemra

namespace vemra::commands {

// Texts the page sees.
inline constexpr const char* kSettingsUnavailable = "Settings unavailable";

// What the page is told it runs on, so the web app behaves as on its main platform.
inline constexpr const char* kPlatformName = "mac";

struct AppInfo {
  std::string version;
  std::string platform;
  bool keep_in_background = true;
  std::optional<std::string> quick_ask_shortcut;
};

// {"version":…,"platform":…,"keepInBackground":…,"quickAskShortcut":… or null}
[[nodiscard]] nlohmann::ordered_json to_json(const AppInfo& info);

// How a command of the table runs.
enum class Runs {
  Inline,  // on the main thread, inside the invoke handler
  Task,    // in a task of the application's runner, which the handler does not wait for
  // In a task too, one at a time: each starts once the queued commands called before it have
  // been answered, so they act in the order the pages called them and a blocked one holds one
  // worker at most.
  Queued,
};

struct CommandInfo {
  std::string_view name;
  Caller caller = Caller::WebApp;
  Runs runs = Runs::Inline;
};

// Where the queued commands wait: managed state, registered at start-up.
class CommandQueue : public platform::SerialTasks {
 public:
  using SerialTasks::SerialTasks;
};

// Every command, in table order.
[[nodiscard]] std::vector<CommandInfo> table();

// The invoke handler: false only for a name outside the table (the call is left untouched).
// Inputs are taken in order (window, state, arguments), then the caller check, then the command;
// the first that fails answers.
bool invoke(platform::App& app, platform::Invoke& call);
// Whether the invoke handler has an entry for the name.
[[nodiscard]] bool knows(std::string_view name);

// The per-user configuration folder (resolved, not created), or "Settings unavailable".
[[nodiscard]] platform::Result<std::filesystem::path> config_dir(platform::App& app);

// Desktop services for the web application.
platform::Result<void> notify(platform::App& app, const std::string& title, const std::string& body);
[[nodiscard]] platform::Result<AppInfo> app_info(platform::App& app);
platform::Result<void> open_external(platform::App& app, const std::string& url);
platform::Result<void> open_notification_settings(platform::App& app);
// Passes the count (unchanged, 0 included) and the workspace on to tray::set_status.
platform::Result<void> set_badge(platform::App& app, const Tray& tray, std::uint32_t count,
                                 const std::optional<std::string>& workspace);
platform::Result<void> set_keep_in_background(platform::App& app, bool enabled);

}  // namespace vemra::commands
