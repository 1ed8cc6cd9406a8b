/*
 * Implements the headless window and application doubles that tests drive in place of a desktop
 * backend. FakeWindow keeps each window's state and an operation log under its own mutex. FakeApp
 * keeps the window table, injected failures, captured callbacks and a queue of main-thread work
 * under another mutex. Page loads and navigations do not take effect when asked: they are queued
 * and commit only when a test calls run_main_tasks. Callbacks captured from the program (window
 * events, shortcuts, tray, updater and HTTP factories) are copied out under the lock and then
 * called with no lock held, so they may call back into either object.
 */
#include "fake_app.hpp"

#include "platform/bridge.hpp"
#include "internal/curl_http.hpp"
#include "internal/notification.hpp"

#include <utility>

namespace fake {

using platform::Result;

// ---------------------------------------------------------------- FakeWindow

FakeWindow::FakeWindow(FakeApp& app, platform::WindowConfig config)
    : app_(app), config_(std::move(config)), visible_(config_.visible), size_(platform::initial_window_size(config_.size)) {}

// Appends to the log that operations() returns; every caller already holds mutex_, which guards
// ops_.
void FakeWindow::record(std::string op) { ops_.push_back(std::move(op)); }

// Every operation on a window that set_gone marked returns this error, so tests can check how the
// program copes with a handle whose window has ended.
platform::Error FakeWindow::unavailable() { return platform::fail(std::string(platform::kWindowUnavailableText)); }

// weak_from_this needs the window to be owned by a shared_ptr, which create_window_native ensures.
// The weak capture means a window destroyed before the queue runs is skipped rather than kept
// alive. Until the task runs, url() keeps answering the previous address.
void FakeWindow::load(std::string address) {
  // The page commits when the main loop runs, as a real one does some time after the request.
  app_.post_to_main([weak = weak_from_this(), address = std::move(address)]() mutable {
    if (auto window = weak.lock()) window->set_url(std::move(address));
  });
}

void FakeWindow::set_gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
}

Result<void> FakeWindow::show() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("show");
  visible_ = true;
  return {};
}

// Hiding also drops focus, so is_focused answers false until set_focus; show does not bring focus
// back.
Result<void> FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("hide");
  visible_ = false;
  focused_ = false;
  return {};
}

Result<void> FakeWindow::unminimize() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("unminimize");
  minimized_ = false;
  return {};
}

Result<void> FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("set_focus");
  focused_ = true;
  return {};
}

// The window's lock is released before request_close, because the event handler may call back into
// this window (is_visible, hide, ...) and a std::mutex still held here would deadlock. "close" is
// logged even when the handler refuses.
Result<void> FakeWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return unavailable();
    record("close");
  }
  // As the user's close: the program hears the request and may keep the window open.
  if (app_.request_close(*this)) app_.destroy_window(config_.label);
  return {};
}

Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return visible_;
}

Result<void> FakeWindow::set_position_native(platform::LogicalPosition position) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("set_position " + std::to_string(position.x) + "," + std::to_string(position.y));
  position_ = position;
  return {};
}

Result<void> FakeWindow::set_size_native(platform::LogicalSize size) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  size_ = size;
  return {};
}

// Outer size adds the frame: an inner 800x600 with border 1 and title bar 30 answers 802x632.
Result<platform::PhysicalSize> FakeWindow::outer_size() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return platform::PhysicalSize{static_cast<int>(size_.width) + 2 * border_,
                                static_cast<int>(size_.height) + title_bar_ + 2 * border_};
}

Result<platform::PhysicalSize> FakeWindow::inner_size() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return platform::PhysicalSize{static_cast<int>(size_.width), static_cast<int>(size_.height)};
}

Result<platform::PhysicalPosition> FakeWindow::outer_position() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return platform::PhysicalPosition{static_cast<int>(position_.x), static_cast<int>(position_.y)};
}

// Inner position is the outer one moved past the left border, and past the title bar plus top
// border: outer (100,50), border 1, title bar 30 gives (101,81).
Result<platform::PhysicalPosition> FakeWindow::inner_position() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return platform::PhysicalPosition{static_cast<int>(position_.x) + border_,
                                    static_cast<int>(position_.y) + title_bar_ + border_};
}

Result<bool> FakeWindow::is_focused() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return focused_;
}

Result<bool> FakeWindow::is_maximized() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return maximized_;
}

Result<bool> FakeWindow::is_minimized() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return minimized_;
}

Result<bool> FakeWindow::is_fullscreen() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return fullscreen_;
}

Result<std::string> FakeWindow::title() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return config_.title;
}

// An explicit theme from set_theme wins; set_theme(nullopt) goes back to the desktop theme, which
// is Light unless set_desktop_theme changed it.
Result<platform::Theme> FakeWindow::theme() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return theme_.value_or(desktop_theme_);
}

Result<void> FakeWindow::toggle_maximize() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("toggle_maximize");
  maximized_ = !maximized_;
  return {};
}

Result<void> FakeWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("start_dragging");
  return {};
}

Result<void> FakeWindow::set_background_color(std::optional<platform::Rgba> color) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("set_background_color");
  background_ = color;
  return {};
}

Result<void> FakeWindow::set_theme(std::optional<platform::Theme> theme) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("set_theme");
  theme_ = theme;
  return {};
}

// Registers the handler under the event so emit_native delivers to it; navigate_native clears all
// registrations.
Result<void> FakeWindow::listen(std::string_view event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  listeners_.add(event, handler, {});  // the fake's page is one document throughout
  return {};
}

Result<void> FakeWindow::unlisten(std::string_view event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  listeners_.remove(event, handler);
  return {};
}

// Fixed at 1.0, so logical and physical values are the same number here, which is why size and
// position convert by a plain cast.
Result<double> FakeWindow::scale_factor() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  return 1.0;
}

Result<void> FakeWindow::eval(std::string script) {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  record("eval");
  scripts_.push_back(std::move(script));
  return {};
}

// Listeners are dropped at once, but the new address reaches url() only when the main tasks run,
// through load.
Result<void> FakeWindow::navigate_native(std::string url) {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return unavailable();
    record("navigate " + url);
    listeners_.clear();  // the new document has registered none
  }
  load(std::move(url));
  return {};
}

Result<std::string> FakeWindow::url() {
  std::lock_guard lock(mutex_);
  if (gone_) return unavailable();
  // An injected URL error outranks the stored address but not the unavailable error of a gone
  // window.
  if (url_error_) return platform::fail(*url_error_);
  return url_;
}

// The handlers are copied under the window's lock and recorded after it is released, so this
// window's lock and the app's are never held together. The event is recorded once even with no
// listeners, then one Delivery per registered handler in handler id order: two listeners on one
// event give one EmittedEvent and two Deliveries.
Result<void> FakeWindow::emit_native(std::string_view event, const nlohmann::ordered_json& payload) {
  std::map<std::uint32_t, std::string> handlers;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return unavailable();
    record("emit " + std::string(event));
    handlers = listeners_.handlers(event);
  }
  app_.record_event(EmittedEvent{config_.label, std::string(event), payload});
  for (const auto& [handler, document] : handlers) {
    app_.record_delivery(Delivery{config_.label, handler, std::string(event), payload});
  }
  return {};
}

// Returns copies, so a test's snapshot does not change as the window keeps working.
std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

// These test controls change state without the gone check or a log entry, so they still work on a
// destroyed window and never show up in operations().
void FakeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

// nullopt clears the error, and url() answers the stored address again.
void FakeWindow::set_url_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  url_error_ = std::move(error);
}

void FakeWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

void FakeWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mutex_);
  minimized_ = minimized;
}

void FakeWindow::set_fullscreen(bool fullscreen) {
  std::lock_guard lock(mutex_);
  fullscreen_ = fullscreen;
}

void FakeWindow::set_desktop_theme(platform::Theme theme) {
  std::lock_guard lock(mutex_);
  desktop_theme_ = theme;
}

// outer_size and inner_position add these values; the default 0,0 makes outer and inner sizes and
// positions equal.
void FakeWindow::set_frame(int border, int title_bar) {
  std::lock_guard lock(mutex_);
  border_ = border;
  title_bar_ = title_bar;
}

std::optional<platform::Rgba> FakeWindow::background() const {
  std::lock_guard lock(mutex_);
  return background_;
}

std::optional<platform::Theme> FakeWindow::chosen_theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

std::map<std::string, std::set<std::uint32_t>> FakeWindow::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_.by_event();
}

bool FakeWindow::maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

platform::LogicalPosition FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

platform::LogicalSize FakeWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

// ---------------------------------------------------------------- FakeApp

FakeApp::FakeApp(std::filesystem::path root) : root_(std::move(root)) {
  // Starts with version "1.0.0" and no plugin settings until a test calls set_context.
  set_context_facts("1.0.0", nlohmann::ordered_json::object());
}

namespace {
// Keys into failures_, one per service that a fail_* control can make fail.
constexpr const char* kConfigDir = "config_dir";
constexpr const char* kLocalDataDir = "local_data_dir";
constexpr const char* kDownloadsDir = "downloads_dir";
constexpr const char* kOpenExternal = "open_external";
constexpr const char* kNotify = "notify";
constexpr const char* kNotificationSettings = "notification_settings";
constexpr const char* kCreateWindow = "create_window";
constexpr const char* kShortcut = "shortcut";
constexpr const char* kTray = "tray";
constexpr const char* kSecretStore = "secret_store";
}  // namespace

// Unknown labels answer nullptr rather than an error.
std::shared_ptr<platform::Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

// windows_ is an ordered map, so windows come back sorted by label.
std::vector<std::shared_ptr<platform::Window>> FakeApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<platform::Window>> all;
  for (const auto& [label, w] : windows_) all.push_back(w);
  return all;
}

// The address is taken before config is moved into the window. The lock is held throughout, so the
// commit task is pushed onto main_tasks_ directly: post_to_main would take mutex_ again and
// deadlock. A label already in the table keeps its old window, because emplace does not replace;
// the new one is then dropped when this returns, and its queued commit finds nothing.
Result<void> FakeApp::create_window_native(platform::WindowConfig config) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kCreateWindow); f != failures_.end()) return platform::fail(f->second);
  const std::string address = platform::page_address(config.page);
  auto label = config.label;
  auto window = std::make_shared<FakeWindow>(*this, std::move(config));
  windows_.emplace(label, window);
  main_tasks_.push_back([weak = std::weak_ptr<FakeWindow>(window), address] {
    if (auto live = weak.lock()) live->set_url(address);
  });
  return {};
}

// Each directory call fails with the injected text while one is set; otherwise the path lies under
// root_.
Result<std::filesystem::path> FakeApp::config_dir() {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kConfigDir); f != failures_.end()) return platform::fail(f->second);
  return root_ / "config" / "io.vemra.desktop";
}

Result<std::filesystem::path> FakeApp::local_data_dir() {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kLocalDataDir); f != failures_.end()) return platform::fail(f->second);
  return root_ / "data" / "io.vemra.desktop";
}

Result<std::filesystem::path> FakeApp::downloads_dir() {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kDownloadsDir); f != failures_.end()) return platform::fail(f->second);
  return root_ / "Downloads";
}

Result<void> FakeApp::open_external(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kOpenExternal); f != failures_.end()) return platform::fail(f->second);
  opened_.push_back(url);
  return {};
}

// An injected failure is checked before the text. Text rejected by check_notification_text returns
// that error and records no notification.
Result<void> FakeApp::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kNotify); f != failures_.end()) return platform::fail(f->second);
  if (auto valid = platform::check_notification_text({}, title, body); !valid) return valid;
  notifications_.push_back({title, body});
  return {};
}

Result<void> FakeApp::open_notification_settings() {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kNotificationSettings); f != failures_.end()) return platform::fail(f->second);
  ++notification_settings_opened_;
  return {};
}

// A nullopt count, clearing the badge, is logged as an entry too.
Result<void> FakeApp::set_badge_count(std::optional<unsigned> count) {
  std::lock_guard lock(mutex_);
  badges_.push_back(count);
  return {};
}

Result<void> FakeApp::add_capability(platform::acl::Capability capability) {
  std::lock_guard lock(mutex_);
  capabilities_.push_back(std::move(capability));
  return {};
}

// The fake has no thread of its own: a step runs at once, on the caller's thread.
Result<void> FakeApp::in_turn(std::function<Result<void>()> step) { return step(); }

std::optional<std::string> FakeApp::shortcut_identity(const platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // One registration per key where keys are grabbed, per id where the desktop is asked.
  if (ask_before_binding_) return "id " + shortcut.id;
  return "keys " + platform::accelerator_text(shortcut.keys);
}

// Each registration replaces shortcut_handler_, so press_shortcut fires only the most recently
// registered shortcut. When keys are grabbed the result is Bound at once and on_bound is dropped;
// when asking, on_bound is kept for answer_shortcut and the result is Asked.
Result<platform::ShortcutBinding> FakeApp::register_shortcut_native(const platform::Shortcut& shortcut,
                                                                    std::function<void()> on_press,
                                                                    std::function<void(bool)> on_bound) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kShortcut); f != failures_.end()) return platform::fail(f->second);
  shortcuts_.push_back(shortcut);
  shortcut_handler_ = std::move(on_press);
  if (!ask_before_binding_) return platform::ShortcutBinding::Bound;
  shortcut_answer_ = std::move(on_bound);
  return platform::ShortcutBinding::Asked;
}

// The item table is rebuilt from scratch, so items of an earlier tray vanish. The lambda takes
// itself as a parameter so it can recurse into submenus. Entries of other kinds are skipped, and a
// repeated id keeps the last entry's label and state.
Result<void> FakeApp::create_tray_native(platform::TrayConfig config,
                                         std::function<void(const std::string& id)> on_menu) {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kTray); f != failures_.end()) return platform::fail(f->second);
  tray_items_.clear();
  // Items inside submenus are lines of the menu too.
  const auto add_items = [this](const platform::Menu& entries, const auto& self) -> void {
    for (const auto& entry : entries) {
      if (entry.kind == platform::MenuEntry::Kind::Item) tray_items_[entry.id] = {entry.label, entry.enabled};
      if (entry.kind == platform::MenuEntry::Kind::Submenu) self(entry.children, self);
    }
  };
  add_items(config.menu, add_items);
  tray_tooltip_ = config.tooltip;
  tray_ = std::move(config);
  tray_handler_ = std::move(on_menu);
  return {};
}

// Tooltip and item updates have no failure check and work before any tray exists; an unknown id
// adds a new item.
Result<void> FakeApp::set_tray_tooltip_native(const std::string& text) {
  std::lock_guard lock(mutex_);
  tray_tooltip_ = text;
  return {};
}

Result<void> FakeApp::set_tray_item_native(const std::string& id, const std::string& label, bool enabled) {
  std::lock_guard lock(mutex_);
  tray_items_[id] = {label, enabled};
  return {};
}

Result<platform::PhysicalPosition> FakeApp::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::vector<platform::Monitor> FakeApp::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

// With no primary index, or one past the end (primary 2 with two monitors), there is no primary
// monitor.
std::optional<platform::Monitor> FakeApp::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

// Windows are collected under the app lock and hidden after it is released, because set_visible
// takes each window's own lock. Going through set_visible means no "hide" appears in the windows'
// operation logs and focus is left as it was.
Result<void> FakeApp::hide_application() {
  std::vector<std::shared_ptr<FakeWindow>> all;
  {
    std::lock_guard lock(mutex_);
    ++hide_application_calls_;
    for (auto& [label, w] : windows_) all.push_back(w);
  }
  for (auto& w : all) w->set_visible(false);
  return {};
}

// Returns a copy of what set_launch_links stored; by default a successful empty list.
Result<std::vector<std::string>> FakeApp::launch_links() {
  std::lock_guard lock(mutex_);
  return launch_links_;
}

// links_ receives the handler together with a way to post work onto main_tasks_; open_links feeds
// the same inbox.
void FakeApp::on_open_links(std::function<void(std::vector<std::string>)> handler) {
  platform::set_link_handler(links_, std::move(handler), [this](std::function<void()> fn) { post_to_main(std::move(fn)); });
}

// The factory is copied out and called unlocked, so it may use the app itself; with none set the
// call fails.
Result<std::unique_ptr<platform::Updater>> FakeApp::make_updater() {
  std::function<Result<std::unique_ptr<platform::Updater>>()> factory;
  {
    std::lock_guard lock(mutex_);
    factory = updater_factory_;
  }
  if (!factory) return platform::fail("no updater");
  return factory();
}

// Every call shares the one FakeSecretStore, so what the program writes is visible through
// secrets().
Result<std::shared_ptr<platform::SecretStore>> FakeApp::secret_store() {
  std::lock_guard lock(mutex_);
  if (auto f = failures_.find(kSecretStore); f != failures_.end()) return platform::fail(f->second);
  return std::shared_ptr<platform::SecretStore>(secrets_);
}

void FakeApp::set_updater_factory(std::function<Result<std::unique_ptr<platform::Updater>>()> factory) {
  std::lock_guard lock(mutex_);
  updater_factory_ = std::move(factory);
}

// With no factory set this falls back to platform::make_curl_client.
std::unique_ptr<platform::HttpClient> FakeApp::http_client() {
  std::function<std::unique_ptr<platform::HttpClient>()> factory;
  {
    std::lock_guard lock(mutex_);
    factory = http_factory_;
  }
  return factory ? factory() : platform::make_curl_client();
}

void FakeApp::set_http_factory(std::function<std::unique_ptr<platform::HttpClient>()> factory) {
  std::lock_guard lock(mutex_);
  http_factory_ = std::move(factory);
}

void FakeApp::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  main_tasks_.push_back(std::move(fn));
}

// Only the first status is kept: exit(2) then exit(0) leaves exit_status() at 2.
void FakeApp::exit(int status) {
  std::lock_guard lock(mutex_);
  if (!exit_status_) exit_status_ = status;
}

// The raw pointer does not own the window; it is null for unknown labels.
FakeWindow* FakeApp::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The window is erased and marked gone before the handler runs, and the handler is called with no
// lock held, so it sees a window whose operations already fail. An unknown label does nothing and
// sends no event.
void FakeApp::destroy_window(std::string_view label) {
  std::shared_ptr<FakeWindow> gone;
  std::function<void(platform::Window&, platform::WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone = it->second;
    windows_.erase(it);
    handler = window_event_handler_;
  }
  gone->set_gone();
  if (handler) {
    platform::WindowEvent event{platform::WindowEvent::Kind::Destroyed, false};
    handler(*gone, event);
  }
}

void FakeApp::on_window_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

// With no handler the close always proceeds. The event starts with prevent_close false, and only
// the handler's change of it keeps the window.
bool FakeApp::request_close(FakeWindow& window) {
  std::function<void(platform::Window&, platform::WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_event_handler_;
  }
  if (!handler) return true;
  platform::WindowEvent event{platform::WindowEvent::Kind::CloseRequested, false};
  handler(window, event);
  return !event.prevent_close;
}

// Tasks are taken one at a time and run unlocked, so a task may post more work; that work runs in
// this same call and is counted. The loop ends only when it finds the queue empty.
int FakeApp::run_main_tasks() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_tasks_.empty()) return ran;
      task = std::move(main_tasks_.front());
      main_tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

namespace {
// A text sets or replaces the failure for the key; nullopt removes it. The failure stays until
// removed, so every later call fails, not just the next one.
void set_failure(std::map<std::string, std::string>& failures, const char* key,
                 std::optional<std::string> error) {
  if (error) {
    failures[key] = *error;
  } else {
    failures.erase(key);
  }
}
}  // namespace

void FakeApp::fail_config_dir(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kConfigDir, std::move(e)); }
void FakeApp::fail_local_data_dir(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kLocalDataDir, std::move(e)); }
void FakeApp::fail_downloads_dir(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kDownloadsDir, std::move(e)); }
void FakeApp::fail_open_external(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kOpenExternal, std::move(e)); }
void FakeApp::fail_notify(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kNotify, std::move(e)); }
void FakeApp::fail_notification_settings(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kNotificationSettings, std::move(e)); }
int FakeApp::notification_settings_opened() const { std::lock_guard l(mutex_); return notification_settings_opened_; }
void FakeApp::fail_create_window(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kCreateWindow, std::move(e)); }
void FakeApp::fail_shortcut(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kShortcut, std::move(e)); }
void FakeApp::fail_tray(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kTray, std::move(e)); }

void FakeApp::fail_secret_store(std::optional<std::string> e) { std::lock_guard l(mutex_); set_failure(failures_, kSecretStore, std::move(e)); }

void FakeApp::set_launch_links(Result<std::vector<std::string>> links) {
  std::lock_guard lock(mutex_);
  launch_links_ = std::move(links);
}

void FakeApp::set_cursor(platform::PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

void FakeApp::set_monitors(std::vector<platform::Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeApp::ask_before_binding_shortcuts() { std::lock_guard l(mutex_); ask_before_binding_ = true; }

// Does nothing unless a registration was made while asking. The same answer callback can be called
// any number of times, for example to report the binding lost and then bound again.
void FakeApp::answer_shortcut(bool bound) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = shortcut_answer_;  // kept: the desktop may change its answer later
  }
  if (answer) answer(bound);
}

// The handler is copied and called with no lock held, so it may register shortcuts again or call
// other app methods.
void FakeApp::press_shortcut() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = shortcut_handler_;
  }
  if (handler) handler();
}

// Any id is passed through, including one not in the tray menu.
void FakeApp::choose_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = tray_handler_;
  }
  if (handler) handler(id);
}

void FakeApp::open_links(std::vector<std::string> links) { links_.deliver(std::move(links)); }

// Each accessor returns a copy taken under the lock, a snapshot that later activity does not
// change.
std::vector<EmittedEvent> FakeApp::events() const { std::lock_guard l(mutex_); return events_; }
std::vector<std::string> FakeApp::opened_urls() const { std::lock_guard l(mutex_); return opened_; }
std::vector<Notification> FakeApp::notifications() const { std::lock_guard l(mutex_); return notifications_; }
std::vector<std::optional<unsigned>> FakeApp::badges() const { std::lock_guard l(mutex_); return badges_; }
std::vector<platform::acl::Capability> FakeApp::capabilities() const { std::lock_guard l(mutex_); return capabilities_; }
// One key combination per registration, in registration order, repeats included.
std::vector<platform::KeyCombo> FakeApp::shortcut_keys() const {
  std::lock_guard l(mutex_);
  std::vector<platform::KeyCombo> keys;
  for (const auto& s : shortcuts_) keys.push_back(s.keys);
  return keys;
}
std::vector<platform::Shortcut> FakeApp::shortcut_requests() const { std::lock_guard l(mutex_); return shortcuts_; }
std::optional<platform::TrayConfig> FakeApp::tray() const { std::lock_guard l(mutex_); return tray_; }
std::string FakeApp::tray_tooltip() const { std::lock_guard l(mutex_); return tray_tooltip_; }
std::map<std::string, FakeApp::TrayItemState> FakeApp::tray_items() const { std::lock_guard l(mutex_); return tray_items_; }
std::optional<int> FakeApp::exit_status() const { std::lock_guard l(mutex_); return exit_status_; }
int FakeApp::hide_application_calls() const { std::lock_guard l(mutex_); return hide_application_calls_; }

// Called by FakeWindow after its own lock is released.
void FakeApp::record_event(EmittedEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<Delivery> FakeApp::deliveries() const { std::lock_guard l(mutex_); return deliveries_; }

void FakeApp::record_delivery(Delivery delivery) {
  std::lock_guard lock(mutex_);
  deliveries_.push_back(std::move(delivery));
}

}  // namespace fake
