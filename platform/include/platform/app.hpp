#pragma once
// The application handle: what the program's logic may ask of the running application.
// Two backends implement it: the GTK/WebKitGTK one and the headless fake of the tests.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.hpp"
#include "platform/bridge.hpp"
#include "platform/http.hpp"
#include "platform/key_combo.hpp"
#include "platform/menu.hpp"
#include "platform/plugin_settings.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/secret_store.hpp"
#include "platform/state.hpp"
#include "platform/updater.hpp"
#include "platform/window.hpp"

namespace platform {

// A global shortcut as the desktop is asked for it.
struct Shortcut {
  std::string id;           // a stable name the desktop may remember the user's choice under
  std::string description;  // what it does, for the desktop's shortcut settings
  KeyCombo keys;            // what the user presses
};

inline constexpr std::string_view kShortcutRegisteredText = "The shortcut is already registered";

// How a registration stands when register_shortcut returns.
enum class ShortcutBinding {
  Bound,  // the key is bound now
  Asked,  // the desktop was asked; its answer, and each change of it, come later through on_bound
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// The answer where the desktop has no notification settings to open.
inline constexpr std::string_view kNoNotificationSettingsText = "This desktop has no notification settings to open";

class App {
 public:
  virtual ~App() = default;

  // Managed state, by type.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) {
    return state_.manage<T>(std::move(value));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return state_.get<T>();
  }

  // Facts of the application context that the program reads through the platform.
  [[nodiscard]] const std::string& package_version() const { return package_version_; }
  [[nodiscard]] const PluginSettings& plugin_settings() const { return plugin_settings_; }

  // Windows. nullptr when no window has that label (never created, or destroyed).
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Every live window, in label order.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Refused before the backend builds anything when the label is empty or taken
  // (check_new_window_label).
  Result<void> create_window(WindowConfig config);

  // Standard directories; not created.
  [[nodiscard]] virtual Result<std::filesystem::path> config_dir() = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> local_data_dir() = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> downloads_dir() = 0;

  // Desktop services.
  virtual Result<void> open_external(const std::string& url) = 0;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  // Opens the desktop's notification settings; an error where the desktop has none to open.
  virtual Result<void> open_notification_settings() {
    return fail(std::string(kNoNotificationSettingsText));
  }
  virtual Result<void> set_badge_count(std::optional<unsigned> count) = 0;
  virtual Result<void> add_capability(acl::Capability capability) = 0;

  // Global shortcut: `on_press` runs on the main thread on each press. Where the desktop binds
  // keys at once (X11) the answer is Bound or an error. Where it decides later (the desktop's
  // shortcut portal on Wayland, which may ask the user) the answer is Asked, and `on_bound` runs
  // on the main thread, after this call, with whether the desktop bound it; and again whenever
  // the desktop changes that (it ends the binding, or binds the key again later). An error means
  // the shortcut will never fire. One registration per key where keys are grabbed (X11), per id
  // where the desktop is asked: a second one is refused with kShortcutRegisteredText.
  Result<ShortcutBinding> register_shortcut(const Shortcut& shortcut, std::function<void()> on_press,
                                            std::function<void(bool bound)> on_bound);

  // Status-bar item; its menu events reach the handler with the chosen id. One per application
  // (check_new_tray), every accelerator of its menu in the menu's grammar.
  Result<void> create_tray(TrayConfig config, std::function<void(const std::string& id)> on_menu);
  // Both refused with kNoTrayText while there is no item; `id` is an item of its menu, at any
  // depth (no_tray_item_text otherwise).
  Result<void> set_tray_tooltip(const std::string& text);
  Result<void> set_tray_item(const std::string& id, const std::string& label, bool enabled);

  // Pointer and monitors, in physical pixels.
  [[nodiscard]] virtual Result<PhysicalPosition> cursor_position() = 0;
  [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;
  [[nodiscard]] virtual std::optional<Monitor> primary_monitor() = 0;
  // Hides every window of the application and gives focus back to the previous application.
  virtual Result<void> hide_application() = 0;

  // Links of our scheme that launched this process, and those that arrive while it runs.
  [[nodiscard]] virtual Result<std::vector<std::string>> launch_links() = 0;
  virtual void on_open_links(std::function<void(std::vector<std::string> links)> handler) = 0;

  // The credential store (the Secret Service); shared, usable from any thread.
  [[nodiscard]] virtual Result<std::shared_ptr<SecretStore>> secret_store() {
    return fail("this platform has no credential store");
  }

  // A new updater built from the compile-time updater settings, or an error when they cannot make
  // one (no "updater" entry, no endpoint, the install location unknown).
  [[nodiscard]] virtual Result<std::unique_ptr<Updater>> make_updater() {
    return fail("this platform has no updater");
  }

  // Where background work and timers run; lives as long as the application.
  [[nodiscard]] virtual TaskRunner& tasks() = 0;
  // A new HTTPS client, never null (TLS 1.2 or newer, the built-in roots unless a request asks
  // otherwise); any thread may use its own client.
  [[nodiscard]] virtual std::unique_ptr<HttpClient> http_client() = 0;

  // Runs fn on the main thread; from the main thread it still runs later, never inline.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Ends the process with the status after the exit work (window state saved).
  virtual void exit(int status) = 0;

 protected:
  // Runs `step` in turn with the backend's own work (GTK: on the main thread, waited for a bounded
  // time), so that what a step records of what the backend made is recorded even when the caller
  // stopped waiting for it. The answer is the step's, or the backend's error when it could not wait.
  virtual Result<void> in_turn(std::function<Result<void>()> step) = 0;

  // The backend's own steps, called once the checks of the calls above have passed.
  // create_window_native may build the window later (GTK: on its main loop from another thread),
  // so such a backend checks the label again where it builds.
  virtual Result<void> create_window_native(WindowConfig config) = 0;
  // What tells a shortcut from another on this backend: a second registration with the same
  // answer is refused. nullopt when the backend cannot spell the shortcut; its own step then
  // refuses it.
  [[nodiscard]] virtual std::optional<std::string> shortcut_identity(const Shortcut& shortcut) = 0;
  // register_shortcut_native and create_tray_native run inside in_turn.
  virtual Result<ShortcutBinding> register_shortcut_native(const Shortcut& shortcut, std::function<void()> on_press,
                                                           std::function<void(bool bound)> on_bound) = 0;
  virtual Result<void> create_tray_native(TrayConfig config, std::function<void(const std::string& id)> on_menu) = 0;
  // Called only once the item exists, and with an item id of its menu.
  virtual Result<void> set_tray_tooltip_native(const std::string& text) = 0;
  virtual Result<void> set_tray_item_native(const std::string& id, const std::string& label, bool enabled) = 0;

  // The plugin settings are read here, once.
  void set_context_facts(std::string package_version, const nlohmann::ordered_json& plugins) {
    package_version_ = std::move(package_version);
    plugin_settings_ = read_plugin_settings(plugins);
  }

 private:
  enum class TrayState { None, Making, Made };

  StateRegistry state_;
  // What the checks remember; any thread may call them.
  std::mutex checks_mutex_;
  std::set<std::string, std::less<>> shortcuts_;  // identities registered, or being registered
  TrayState tray_ = TrayState::None;
  std::set<std::string, std::less<>> tray_items_;  // the item ids of its menu, at any depth
  std::string package_version_;
  PluginSettings plugin_settings_;
};

// What the program hands to a backend to build and run the application.
enum class RunEvent { Ready, Reopen, Exit };

struct AppHandlers {
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_launch;
  std::function<Result<Menu>(App&)> menu;
  std::function<void(App&, const std::string& id)> on_menu;
  std::function<void(App&, Window&, WindowEvent&)> on_window_event;
  InvokeHandler invoke;
  std::function<Result<void>(App&)> setup;
  std::function<void(App&, RunEvent)> on_run_event;
  std::vector<std::string> window_state_deny;  // labels whose size and position are not kept
};

}  // namespace platform
