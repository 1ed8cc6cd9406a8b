// Desktop services for the web application: notifications, application facts, the badge, links
// and the keep-in-background setting.
#include "commands.hpp"
#include "web_origin.hpp"
#include "navigation.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "quick_ask.hpp"
#include "settings.hpp"
#include "tray.hpp"

namespace vemra::commands {

namespace {
// Caps for notify's title and body, passed to cut_scalars, so longer text is cut rather than
// refused.
constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kBodyLimit = 400;
}  // namespace

// Any failure to resolve becomes kSettingsUnavailable; app_info and set_keep_in_background both
// resolve the folder here and pass that error on unchanged.
platform::Result<std::filesystem::path> config_dir(platform::App& app) {
  auto dir = app.config_dir();
  if (!dir) return platform::fail(kSettingsUnavailable);  // the platform's own text is dropped
  return dir.value();
}

platform::Result<void> notify(platform::App& app, const std::string& title,
                              const std::string& body) {
  auto shown = app.notify(platform::text::cut_scalars(title, kTitleLimit),
                          platform::text::cut_scalars(body, kBodyLimit));
  // Whatever the platform reports, the page gets this one fixed text.
  if (!shown) return platform::fail("Could not show notification");
  return {};
}

platform::Result<AppInfo> app_info(platform::App& app) {
  auto dir = config_dir(app);
  if (!dir) return dir.error();
  auto settings = settings::load(dir.value());
  // The shortcut is reported only when the ShortcutRegistered state exists and its value is true;
  // otherwise quick_ask_shortcut stays empty and serialises as null.
  auto shortcut = app.state<ShortcutRegistered>();
  AppInfo info;
  info.version = app.package_version();
  info.platform = kPlatformName;
  info.keep_in_background = settings.keep_in_background;
  // The page shows the shortcut as the web app shows shortcuts everywhere.
  if (shortcut && shortcut->value) info.quick_ask_shortcut = platform::symbol_text(quick_ask::kShortcut);
  return info;
}

platform::Result<void> open_external(platform::App& app, const std::string& url) {
  auto parsed = platform::url::parse(url);
  if (!parsed) return platform::fail("Invalid link");
  const bool app_origin = navigation::is_app_origin(*parsed, config::web_origin());
  const bool secure_web = parsed->scheme == "https" && !parsed->includes_credentials();
  if (!app_origin && !secure_web) return platform::fail("Only secure web links can be opened");
  // The parser's serialisation, never the page's raw text, goes to the opener.
  if (!app.open_external(parsed->href())) return platform::fail("Could not open browser");
  return {};
}

platform::Result<void> set_keep_in_background(platform::App& app, bool enabled) {
  auto dir = config_dir(app);
  if (!dir) return dir.error();
  // The saved Settings carries only this flag; any other field takes its default.
  return settings::save(dir.value(), settings::Settings{enabled});
}

}  // namespace vemra::commands

namespace vemra::commands {

// Fails only when the platform cannot open its notification settings.
platform::Result<void> open_notification_settings(platform::App& app) {
  if (!app.open_notification_settings()) return platform::fail("Could not open notification settings");
  return {};
}

}  // namespace vemra::commands

namespace vemra::commands {

platform::Result<void> set_badge(platform::App& app, const Tray& tray, std::uint32_t count,
                                 const std::optional<std::string>& workspace) {
  // Nothing from tray::set_status is checked, so the command always succeeds.
  tray::set_status(app, tray, count, workspace);
  return {};
}

}  // namespace vemra::commands
