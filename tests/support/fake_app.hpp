#pragma once
// Headless application for unit tests: records every operation the program asks for, lets a
// test fire window, menu, shortcut, tray, link and second-launch events, and runs posted work
// on demand.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_secret_store.hpp"
#include "manual_tasks.hpp"
#include "platform/app.hpp"
#include "internal/event_listeners.hpp"
#include "internal/link_inbox.hpp"

namespace fake {

struct EmittedEvent {
  std::string window;
  std::string event;
  nlohmann::ordered_json payload;
};

// One event as a page's listener received it.
struct Delivery {
  std::string window;
  std::uint32_t handler = 0;
  std::string event;
  nlohmann::ordered_json payload;
};

struct Notification {
  std::string title;
  std::string body;
};

class FakeApp;

class FakeWindow : public platform::Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeApp& app, platform::WindowConfig config);

  const std::string& label() const override { return config_.label; }
  platform::Result<void> show() override;
  platform::Result<void> hide() override;
  platform::Result<void> unminimize() override;
  platform::Result<void> set_focus() override;
  platform::Result<void> close() override;
  platform::Result<bool> is_visible() override;
  platform::Result<platform::PhysicalSize> outer_size() override;
  platform::Result<double> scale_factor() override;
  platform::Result<void> eval(std::string script) override;
  platform::Result<std::string> url() override;
  platform::Result<void> listen(std::string_view event, std::uint32_t handler) override;
  platform::Result<void> unlisten(std::string_view event, std::uint32_t handler) override;
  platform::Result<platform::PhysicalSize> inner_size() override;
  platform::Result<platform::PhysicalPosition> inner_position() override;
  platform::Result<platform::PhysicalPosition> outer_position() override;
  platform::Result<bool> is_focused() override;
  platform::Result<bool> is_maximized() override;
  platform::Result<bool> is_minimized() override;
  platform::Result<bool> is_fullscreen() override;
  platform::Result<std::string> title() override;
  platform::Result<platform::Theme> theme() override;
  platform::Result<void> toggle_maximize() override;
  platform::Result<void> start_dragging() override;
  platform::Result<void> set_background_color(std::optional<platform::Rgba> color) override;
  platform::Result<void> set_theme(std::optional<platform::Theme> theme) override;

  // Test controls.
  const platform::WindowConfig& config() const { return config_; }
  // From its destruction on, every operation answers "Window unavailable" (FakeApp::destroy_window).
  void set_gone();
  std::vector<std::string> operations() const;  // "show", "hide", "navigate https://...", ...
  std::vector<std::string> scripts() const;
  // The address url() answers: "about:blank" until the first page commits. The window's page
  // and each navigation commit when the main tasks run (FakeApp::run_main_tasks).
  void set_url(std::string url);                // as if a page had committed
  void set_url_error(std::optional<std::string> error);  // url() fails with this text
  void set_visible(bool visible);
  void set_minimized(bool minimized);
  void set_fullscreen(bool fullscreen);
  void set_desktop_theme(platform::Theme theme);  // what theme() answers when none was set
  // The frame around the web view: outer size and position are the inner ones grown by it.
  void set_frame(int border, int title_bar);
  std::optional<platform::Rgba> background() const;
  std::optional<platform::Theme> chosen_theme() const;
  std::map<std::string, std::set<std::uint32_t>> listeners() const;
  bool maximized() const;
  bool visible() const;
  bool minimized() const;
  bool focused() const;
  platform::LogicalPosition position() const;
  platform::LogicalSize size() const;

 protected:
  platform::Result<void> set_position_native(platform::LogicalPosition position) override;
  platform::Result<void> set_size_native(platform::LogicalSize size) override;
  platform::Result<void> navigate_native(std::string url) override;
  platform::Result<void> emit_native(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  void record(std::string op);
  static platform::Error unavailable();
  void load(std::string address);

  FakeApp& app_;
  platform::WindowConfig config_;
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
  std::vector<std::string> scripts_;
  std::string url_ = "about:blank";
  std::optional<std::string> url_error_;
  bool gone_ = false;
  bool visible_;
  bool minimized_ = false;
  bool focused_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  int border_ = 0;
  int title_bar_ = 0;
  platform::Theme desktop_theme_ = platform::Theme::Light;
  std::optional<platform::Theme> theme_;
  std::optional<platform::Rgba> background_;
  platform::EventListeners listeners_;
  platform::LogicalPosition position_;
  platform::LogicalSize size_;
};

class FakeApp : public platform::App {
 public:
  // Directories live under root (a test's temporary folder).
  explicit FakeApp(std::filesystem::path root);

  // As if built with a context of that version and those plugin settings.
  void set_context(std::string version, nlohmann::ordered_json plugins) {
    set_context_facts(std::move(version), std::move(plugins));
  }

  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  platform::Result<std::filesystem::path> config_dir() override;
  platform::Result<std::filesystem::path> local_data_dir() override;
  platform::Result<std::filesystem::path> downloads_dir() override;
  platform::Result<void> open_external(const std::string& url) override;
  platform::Result<void> notify(const std::string& title, const std::string& body) override;
  platform::Result<void> open_notification_settings() override;
  platform::Result<void> set_badge_count(std::optional<unsigned> count) override;
  platform::Result<void> add_capability(platform::acl::Capability capability) override;
  platform::Result<platform::PhysicalPosition> cursor_position() override;
  std::vector<platform::Monitor> monitors() override;
  std::optional<platform::Monitor> primary_monitor() override;
  platform::Result<void> hide_application() override;
  platform::Result<std::vector<std::string>> launch_links() override;
  void on_open_links(std::function<void(std::vector<std::string> links)> handler) override;
  platform::Result<std::unique_ptr<platform::Updater>> make_updater() override;
  platform::Result<std::shared_ptr<platform::SecretStore>> secret_store() override;
  platform::TaskRunner& tasks() override { return tasks_; }
  std::unique_ptr<platform::HttpClient> http_client() override;
  void post_to_main(std::function<void()> fn) override;
  void exit(int status) override;

  // --- Test controls ---
  FakeWindow* fake_window(std::string_view label);
  // The window's end, as the desktop's: it leaves the table, its handles answer "Window
  // unavailable", and the window event handler hears Destroyed.
  void destroy_window(std::string_view label);
  // Window events go to the handler, as the backend's on_window_event: close() is a close
  // request it may refuse (prevent_close), then the destruction.
  void on_window_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler);
  // Runs work posted to the main thread until none is left; returns how many ran.
  int run_main_tasks();
  // Background work and timers: run on demand (see ManualTasks).
  ManualTasks& background_tasks() { return tasks_; }
  // http_client() answers with whatever this makes; unset, a real HTTPS client.
  void set_http_factory(std::function<std::unique_ptr<platform::HttpClient>()> factory);

  // Failures to inject: the next calls of that service fail with the text.
  void fail_config_dir(std::optional<std::string> error);
  void fail_local_data_dir(std::optional<std::string> error);
  void fail_downloads_dir(std::optional<std::string> error);
  void fail_open_external(std::optional<std::string> error);
  void fail_notify(std::optional<std::string> error);
  void fail_notification_settings(std::optional<std::string> error);
  int notification_settings_opened() const;
  void fail_create_window(std::optional<std::string> error);
  void fail_shortcut(std::optional<std::string> error);
  // Registration answers Asked, as a desktop that decides later; answer_shortcut gives its answer.
  void ask_before_binding_shortcuts();
  void fail_tray(std::optional<std::string> error);
  // make_updater() answers with whatever this makes (an error when unset).
  void set_updater_factory(std::function<platform::Result<std::unique_ptr<platform::Updater>>()> factory);
  void set_launch_links(platform::Result<std::vector<std::string>> links);
  // The in-memory credential store that secret_store() hands out; secret_store() itself fails
  // with the text while one is set.
  FakeSecretStore& secrets() { return *secrets_; }
  void fail_secret_store(std::optional<std::string> error);
  void set_cursor(platform::PhysicalPosition position);
  void set_monitors(std::vector<platform::Monitor> monitors, std::optional<size_t> primary);

  // Fire events as the platform would.
  void press_shortcut();
  // The desktop's late answer to a registration made while ask_before_binding_shortcuts was set,
  // or a later change of it (the desktop ends the binding, or binds the key again).
  void answer_shortcut(bool bound);
  void choose_tray_item(const std::string& id);
  // Links as a second launch brings them: handled at once, or kept until on_open_links.
  void open_links(std::vector<std::string> links);

  // What happened.
  std::vector<EmittedEvent> events() const;
  std::vector<Delivery> deliveries() const;
  std::vector<std::string> opened_urls() const;
  std::vector<Notification> notifications() const;
  std::vector<std::optional<unsigned>> badges() const;
  std::vector<platform::acl::Capability> capabilities() const;
  std::vector<platform::KeyCombo> shortcut_keys() const;
  std::vector<platform::Shortcut> shortcut_requests() const;
  std::optional<platform::TrayConfig> tray() const;
  std::string tray_tooltip() const;
  struct TrayItemState {
    std::string label;
    bool enabled = true;
  };
  std::map<std::string, TrayItemState> tray_items() const;
  std::optional<int> exit_status() const;
  int hide_application_calls() const;

  // Called by FakeWindow.
  // Whether the window may close: the window event handler, if any, hears the request.
  bool request_close(FakeWindow& window);
  void record_event(EmittedEvent event);
  void record_delivery(Delivery delivery);

 protected:
  platform::Result<void> in_turn(std::function<platform::Result<void>()> step) override;
  platform::Result<void> create_window_native(platform::WindowConfig config) override;
  std::optional<std::string> shortcut_identity(const platform::Shortcut& shortcut) override;
  platform::Result<platform::ShortcutBinding> register_shortcut_native(const platform::Shortcut& shortcut,
                                                                      std::function<void()> on_press,
                                                                      std::function<void(bool)> on_bound) override;
  platform::Result<void> create_tray_native(platform::TrayConfig config,
                                            std::function<void(const std::string& id)> on_menu) override;
  platform::Result<void> set_tray_tooltip_native(const std::string& text) override;
  platform::Result<void> set_tray_item_native(const std::string& id, const std::string& label,
                                              bool enabled) override;

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::function<void(platform::Window&, platform::WindowEvent&)> window_event_handler_;
  std::deque<std::function<void()>> main_tasks_;
  std::vector<EmittedEvent> events_;
  std::vector<Delivery> deliveries_;
  std::vector<std::string> opened_;
  std::vector<Notification> notifications_;
  std::vector<std::optional<unsigned>> badges_;
  std::vector<platform::acl::Capability> capabilities_;
  std::vector<platform::Shortcut> shortcuts_;
  std::function<void()> shortcut_handler_;
  bool ask_before_binding_ = false;
  std::function<void(bool)> shortcut_answer_;
  std::optional<platform::TrayConfig> tray_;
  std::function<void(const std::string&)> tray_handler_;
  std::string tray_tooltip_;
  std::map<std::string, TrayItemState> tray_items_;
  platform::LinkInbox links_;
  platform::Result<std::vector<std::string>> launch_links_{std::vector<std::string>{}};
  platform::PhysicalPosition cursor_;
  std::vector<platform::Monitor> monitors_;
  std::optional<size_t> primary_;
  std::optional<int> exit_status_;
  int hide_application_calls_ = 0;
  int notification_settings_opened_ = 0;
  std::map<std::string, std::string> failures_;
  std::function<platform::Result<std::unique_ptr<platform::Updater>>()> updater_factory_;
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  std::function<std::unique_ptr<platform::HttpClient>()> http_factory_;
  ManualTasks tasks_;
};

}  // namespace fake
