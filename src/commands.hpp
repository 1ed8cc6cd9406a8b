#pragma once
// The command surface: the invoke handler that answers pages' native commands, the two caller
// checks, and the commands themselves (one function each, named as the command).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"
#include "platform/window.hpp"

namespace vemra {
class QuickAskOutbox;
struct Tray;
namespace auth {
class AuthOutbox;
class AuthService;
struct AuthOutcome;
}  // namespace auth
}  // namespace vemra

namespace vemra::commands {

// Texts the page sees.
inline constexpr const char* kWindowUnavailable = "Window unavailable";
inline constexpr const char* kOnlyVemra = "Native commands are available only to Vemra";
inline constexpr const char* kNotAllowed = "Not allowed";
inline constexpr const char* kSettingsUnavailable = "Settings unavailable";

// Shown to the page as the Quick Ask shortcut's label.
inline constexpr const char* kQuickAskShortcutLabel = "⌥⇧Space";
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

// The reachability probe's answer: status "ok", "trouble" or "offline"; origin as text, ending in "/".
struct ProbeResult {
  std::string status;
  std::string origin;
};

// {"status":…,"origin":…}
[[nodiscard]] nlohmann::ordered_json to_json(const ProbeResult& result);

// The invoke handler: false only for a name outside the table (the call is left untouched).
bool invoke(platform::App& app, platform::Invoke& call);
// Whether the invoke handler has an entry for the name.
[[nodiscard]] bool knows(std::string_view name);

// The caller checks. The window is the calling one.
[[nodiscard]] platform::Result<void> require_web_app(platform::Window& window);
[[nodiscard]] platform::Result<void> require_quick_ask(platform::Window& window);

// The per-user configuration folder (resolved, not created), or "Settings unavailable".
[[nodiscard]] platform::Result<std::filesystem::path> config_dir(platform::App& app);

// Commands answered by the handler itself.
[[nodiscard]] platform::Result<std::optional<std::string>> quick_ask_take(platform::Window& window,
                                                                         QuickAskOutbox& outbox);
[[nodiscard]] platform::Result<std::optional<auth::AuthOutcome>> auth_take_result(platform::Window& window,
                                                                                 auth::AuthOutbox& outbox);

// Desktop services for the web application.
platform::Result<void> notify(platform::Window& window, platform::App& app, const std::string& title,
                              const std::string& body);
[[nodiscard]] platform::Result<AppInfo> app_info(platform::Window& window, platform::App& app);
platform::Result<void> open_external(platform::Window& window, platform::App& app, const std::string& url);
platform::Result<void> open_notification_settings(platform::Window& window, platform::App& app);
// Passes the count (unchanged, 0 included) and the workspace on to tray::set_status.
platform::Result<void> set_badge(platform::Window& window, platform::App& app, const Tray& tray, std::uint32_t count,
                                 const std::optional<std::string>& workspace);
platform::Result<void> set_keep_in_background(platform::Window& window, platform::App& app, bool enabled);

// The entry points of sign-in; the service's texts pass through unchanged.
platform::Result<void> auth_begin_google(platform::Window& window, platform::App& app, auth::AuthService& service);
platform::Result<void> auth_begin_apple(platform::Window& window, platform::App& app, auth::AuthService& service);
platform::Result<void> auth_cancel(platform::Window& window, auth::AuthService& service);
platform::Result<void> auth_sign_out(platform::Window& window, auth::AuthService& service);

// The Quick Ask page's commands.
platform::Result<void> quick_ask_submit(platform::Window& window, platform::App& app, QuickAskOutbox& outbox,
                                        const std::string& text);
platform::Result<void> quick_ask_resize(platform::Window& window, double height);
platform::Result<void> quick_ask_hide(platform::Window& window, platform::App& app);

// Reachability of the web application: HEAD <origin>login, no redirects, built-in roots. No answer
// at all is "offline", a status of 500 or more "trouble", anything else "ok". Blocks; run it on a worker.
inline constexpr std::chrono::milliseconds kProbeTimeout{8000};
[[nodiscard]] ProbeResult probe(const platform::url::Url& origin, platform::HttpClient& client,
                                std::chrono::milliseconds timeout = kProbeTimeout);
// probe() against the built-in web origin.
[[nodiscard]] ProbeResult probe_web_app(platform::HttpClient& client);

}  // namespace vemra::commands
