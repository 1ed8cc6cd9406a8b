#pragma once
// The GTK application: windows by label, the web context with our scheme, the program's
// handlers and the context, and the App operations the program calls.
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"
#include "color_scheme.hpp"
#include "downloads.hpp"
#include "global_shortcuts.hpp"
#include "gobject_ptr.hpp"
#include "native_window.hpp"
#include "platform/app.hpp"
#include "platform/context.hpp"
#include "internal/link_inbox.hpp"
#include "tray_icon.hpp"
#include "window_store.hpp"

namespace platform::gtk {

class GtkApp final : public App {
 public:
  GtkApp(AppHandlers handlers, Context context, std::vector<std::string> launch_args);

  // App
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override;
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() override;
  [[nodiscard]] Result<std::filesystem::path> config_dir() override;
  [[nodiscard]] Result<std::filesystem::path> local_data_dir() override;
  [[nodiscard]] Result<std::filesystem::path> downloads_dir() override;
  Result<void> open_external(const std::string& url) override;
  Result<void> notify(const std::string& title, const std::string& body) override;
  Result<void> open_notification_settings() override;
  Result<void> set_badge_count(std::optional<unsigned> count) override;
  Result<void> add_capability(acl::Capability capability) override;
  [[nodiscard]] Result<PhysicalPosition> cursor_position() override;
  [[nodiscard]] std::vector<Monitor> monitors() override;
  [[nodiscard]] std::optional<Monitor> primary_monitor() override;
  Result<void> hide_application() override;
  [[nodiscard]] Result<std::vector<std::string>> launch_links() override;
  void on_open_links(std::function<void(std::vector<std::string> links)> handler) override;
  [[nodiscard]] TaskRunner& tasks() override;
  [[nodiscard]] std::unique_ptr<HttpClient> http_client() override;
  void post_to_main(std::function<void()> fn) override;
  void exit(int status) override;
  [[nodiscard]] Result<std::unique_ptr<Updater>> make_updater() override;
  [[nodiscard]] Result<std::shared_ptr<SecretStore>> secret_store() override;

  // Backend
  [[nodiscard]] AppHandlers& handlers() { return handlers_; }
  [[nodiscard]] const Context& context() const { return context_; }
  [[nodiscard]] const BridgeNames& bridge_names() const { return bridge_names_; }
  [[nodiscard]] WebKitWebContext* web_context() const { return web_context_.get(); }
  // Light or dark for every window; main thread only.
  [[nodiscard]] ColorScheme& color_scheme() { return color_scheme_; }
  // The native windows, on the main thread only (see native_window.hpp); other threads look
  // windows up with window() and windows(), which hand out handles.
  [[nodiscard]] std::shared_ptr<NativeWindow> find_native(std::string_view label) const;
  [[nodiscard]] std::shared_ptr<NativeWindow> find_native_by_view(WebKitWebView* view) const;
  // Any live window, or nullptr.
  [[nodiscard]] std::shared_ptr<NativeWindow> any_native() const;
  // Every window of the table, copied out under its lock.
  [[nodiscard]] std::vector<std::shared_ptr<NativeWindow>> natives() const;
  // Our links ("vemra-desktop:...") among `args`, in order.
  [[nodiscard]] std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  // Links that arrived from a second launch; handed to the link handler on the main thread, or
  // kept until the program sets one.
  void deliver_links(std::vector<std::string> links);

  // Called on the main thread by the window's signals.
  void window_close_requested(NativeWindow& window, bool& keep_open);
  void window_destroyed(NativeWindow& window);
  void remember_geometry(NativeWindow& window);
  // Whether the size and place of the window labelled so are kept between runs.
  [[nodiscard]] bool persists(const std::string& label) const;
  // Writes the window's state to the state file when it persists and has been shown; WhenChanged
  // leaves the file alone when it holds that state already.
  enum class StateWrite { Always, WhenChanged };
  void save_window_state(NativeWindow& window, StateWrite when);

  // Set by run(): the menu the program built (refused when the toolkit could not build it), the
  // exit status the loop ends with.
  [[nodiscard]] Result<void> set_menu(Menu menu);
  [[nodiscard]] const Menu& menu() const { return menu_; }
  [[nodiscard]] int exit_status() const { return exit_status_; }

  // An update's restart: asks the loop to exit (the exit work runs as for a quit, status 0) and
  // keeps `start`, which run() calls once the loop has ended. Any thread.
  void exit_then(std::function<Result<void>()> start);
  // The start kept by exit_then, or an empty function.
  [[nodiscard]] std::function<Result<void>()> take_restart();

 protected:
  Result<void> in_turn(std::function<Result<void>()> step) override;
  Result<void> create_window_native(WindowConfig config) override;
  [[nodiscard]] std::optional<std::string> shortcut_identity(const Shortcut& shortcut) override;
  Result<ShortcutBinding> register_shortcut_native(const Shortcut& shortcut, std::function<void()> on_press,
                                                   std::function<void(bool)> on_bound) override;
  Result<void> create_tray_native(TrayConfig config, std::function<void(const std::string& id)> on_menu) override;
  Result<void> set_tray_tooltip_native(const std::string& text) override;
  Result<void> set_tray_item_native(const std::string& id, const std::string& label, bool enabled) override;

 private:
  [[nodiscard]] Result<void> create_on_main(WindowConfig config);
  void save_all_geometry();

  AppHandlers handlers_;
  Context context_;
  std::vector<std::string> launch_args_;
  BridgeNames bridge_names_;
  GObjectPtr<WebKitWebContext> web_context_;
  Menu menu_;
  WindowStore store_;

  // A window of the table: what the main thread owns, and what any thread is handed.
  struct Registered {
    std::shared_ptr<NativeWindow> native;  // read on the main thread only
    std::shared_ptr<WindowHandle> handle;
  };
  mutable std::mutex windows_mutex_;
  std::map<std::string, Registered, std::less<>> windows_;
  bool had_window_ = false;

  LinkInbox links_;

  // Main thread only.
  std::unique_ptr<TrayIcon> tray_;
  GlobalShortcuts shortcuts_;
  ColorScheme color_scheme_;

  std::mutex restart_mutex_;
  std::function<Result<void>()> restart_;

  std::atomic<bool> exiting_{false};
  int exit_status_ = 0;

  // Last, so its handlers are disconnected before anything they reach goes.
  std::unique_ptr<Downloads> downloads_;
};

}  // namespace platform::gtk
