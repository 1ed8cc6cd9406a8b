/*
 * Implements the application platform on GTK and WebKitGTK. It covers the WebKit context in the
 * application's own folders, the registry of windows, window-state saving, tray, shortcuts, launch
 * links and the exit sequence. windows_ maps each label to a handle usable from any thread and to
 * a native window used on the main thread; windows_mutex_ guards the map for both. Work from other
 * threads is either posted to the main loop without waiting or run there through call_on_main,
 * which can give up and report no answer. Closing a window and exiting the application both save
 * geometry to store_.
 */
#include "gtk_app.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "dirs.hpp"
#include "display_kind.hpp"
#include "monitors.hpp"
#include "open_external.hpp"
#include "scheme.hpp"
#include "launcher_badge.hpp"
#include "internal/guard.hpp"
#include "main_loop.hpp"
#include "menu_bar.hpp"
#include "notifications.hpp"
#include "platform/acl.hpp"
#include "internal/curl_http.hpp"
#include "internal/link_scheme.hpp"
#include "platform/runtime.hpp"
#include "internal/trace.hpp"

namespace platform::gtk {

namespace {

// Returned when a service call sent to the main thread yields no result.
constexpr std::string_view kNoAnswerText = "The application did not answer in time";
constexpr const char* kStateFile = ".window-state.json";

// Cookies, storage and caches of our webviews live in the application's own folders.
GObjectPtr<WebKitWebContext> make_web_context(const std::string& identifier, const Result<std::filesystem::path>& data) {
  // Without a user data folder, the manager gets no base data directory at all rather than a
  // relative path.
  const std::string data_dir = data ? (*data / "webview").string() : std::string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identifier / "webview").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  // With the FAIL policy, a load whose TLS certificate has errors fails instead of going ahead.
  webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  return GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

GtkApp::GtkApp(AppHandlers handlers, Context context, std::vector<std::string> launch_args)
    : handlers_(std::move(handlers)),
      context_(std::move(context)),
      launch_args_(std::move(launch_args)),
      bridge_names_(make_bridge_names()) {
  set_context_facts(context_.version_text, context_.plugins);
  auto data = user_data_dir(context_.identifier);
  // If the data folder cannot be resolved, store_ keeps its default-constructed value.
  if (data) store_ = WindowStore(*data / kStateFile);
  web_context_ = make_web_context(context_.identifier, data);
  // The scheme handler and downloads both take web_context_, so it must be built before these
  // lines.
  register_builtin_scheme(*this, web_context_.get());
  downloads_ = std::make_unique<Downloads>(*this, web_context_.get());
}

// ---------------------------------------------------------------- windows

// Any thread: the handle only, never the native window (see native_window.hpp).
std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  // Unlike windows(), this returns the handle whether or not it still reports open().
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second.handle;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, entry] : windows_) {
    if (entry.handle->open()) all.push_back(entry.handle);
  }
  return all;
}

std::shared_ptr<NativeWindow> GtkApp::find_native(std::string_view label) const {
  expect_main_thread("a native window was looked up by label");
  // The lock is needed even on the main thread, because window() and windows() read the map from
  // other threads.
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.native;
}

std::shared_ptr<NativeWindow> GtkApp::find_native_by_view(WebKitWebView* view) const {
  expect_main_thread("a native window was looked up by view");
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, entry] : windows_) {
    // This is a linear scan; the map is keyed by label, not by view.
    if (entry.native->view.get() == view) return entry.native;
  }
  return nullptr;
}

std::vector<std::shared_ptr<NativeWindow>> GtkApp::natives() const {
  expect_main_thread("the native windows were listed");
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<NativeWindow>> all;
  for (const auto& [label, entry] : windows_) all.push_back(entry.native);
  return all;
}

std::shared_ptr<NativeWindow> GtkApp::any_native() const {
  expect_main_thread("a native window was looked up");
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, entry] : windows_) {
    if (!entry.native->destroyed) return entry.native;
  }
  return nullptr;
}

Result<void> GtkApp::create_window_native(WindowConfig config) {
  // Off the main thread, the window is built later, and the caller gets success at once. A failure
  // then shows up only on stderr.
  if (on_main_thread()) return create_on_main(std::move(config));
  post([this, config = std::move(config)]() mutable {
    if (auto created = create_on_main(std::move(config)); !created) {
      std::fprintf(stderr, "vemra: a window could not be created: %s\n", created.message().c_str());
    }
  });
  return {};
}

Result<void> GtkApp::create_on_main(WindowConfig config) {
  if (tracing()) trace("window " + config.label + " building");
  // Checked again where windows are made: one asked for from another thread passed App's check
  // before it was built, and a window with its label may have been built since.
  if (auto free = check_new_window_label(config.label, find_native(config.label) != nullptr); !free) return free;
  // Labels in the deny list start without saved geometry, just as they are never saved.
  const auto saved = persists(config.label) ? store_.load(config.label) : std::nullopt;
  auto native = build_native_window(*this, std::move(config), saved);
  if (!native) return native.error();
  std::lock_guard lock(windows_mutex_);
  // had_window_ lets window_destroyed exit only after at least one window has existed. An
  // application with none yet does not quit.
  windows_.emplace((*native)->config.label, Registered{*native, (*native)->handle});
  had_window_ = true;
  return {};
}

bool GtkApp::persists(const std::string& label) const {
  const auto& deny = handlers_.window_state_deny;
  return std::find(deny.begin(), deny.end(), label) == deny.end();
}

// Size and position as last shown in the normal state (a maximized or full-screen window keeps
// the ones from before); a window never shown has none to keep.
void GtkApp::remember_geometry(NativeWindow& window) {
  // An unrealized window has no size or position to read yet, so the last recorded geometry stays.
  if (window.destroyed || !gtk_widget_get_realized(window.window.get())) return;
  GtkWindow* win = gtk_window(window);
  // Decoration is recorded even while maximized or full screen; only size and position are frozen
  // then.
  window.geometry.decorated = gtk_window_get_decorated(win) != FALSE;
  if (window.geometry.maximized || window.geometry.fullscreen) return;
  gtk_window_get_size(win, &window.geometry.width, &window.geometry.height);
  // Wayland keeps a window's place on the screen from its client (GTK answers 0, 0): the place
  // saved in an X11 session stays as it was.
  if (is_wayland_display()) return;
  gtk_window_get_position(win, &window.geometry.x, &window.geometry.y);
  window.geometry.has_position = true;
}

void GtkApp::save_window_state(NativeWindow& window, StateWrite when) {
  if (!persists(window.config.label)) return;
  remember_geometry(window);
  // A width still at 0 means no geometry was ever recorded, so nothing is written.
  if (window.geometry.width <= 0) return;
  // WhenChanged skips identical writes. Updating stored_geometry after each save keeps the
  // comparison against what was last written.
  if (when == StateWrite::WhenChanged && window.stored_geometry == window.geometry) return;
  store_.save(window.config.label, window.geometry);
  window.stored_geometry = window.geometry;
}

void GtkApp::save_all_geometry() {
  // natives() copies the pointers under the lock, so the saves run without holding windows_mutex_.
  for (const auto& native : natives()) save_window_state(*native, StateWrite::Always);
}

void GtkApp::window_close_requested(NativeWindow& window, bool& keep_open) {
  if (handlers_.on_window_event && window.handle) {
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    handlers_.on_window_event(*this, *window.handle, event);
    // The event starts with prevent_close false, and the handler may set it to keep the window
    // open.
    keep_open = event.prevent_close;
  }
  // Geometry is written only when the window is really about to close.
  if (!keep_open) save_window_state(window, StateWrite::Always);
}

void GtkApp::window_destroyed(NativeWindow& window) {
  window.destroyed = true;
  window.facts->set_destroyed();
  bridge_window_destroyed(window);
  std::shared_ptr<NativeWindow> keep;
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(window.config.label);
    // The entry is removed only if it still belongs to this window object. An entry for another
    // window under the same label stays.
    if (it != windows_.end() && it->second.native.get() == &window) {
      // Moved out rather than dropped, so erasing the entry does not release the NativeWindow
      // during its own destroy handling.
      keep = std::move(it->second.native);
      windows_.erase(it);
    }
    none_left = windows_.empty();
  }
  // When the handler runs, window() and windows() no longer return this label.
  if (handlers_.on_window_event && window.handle) {
    WindowEvent event{WindowEvent::Kind::Destroyed, false};
    handlers_.on_window_event(*this, *window.handle, event);
  }
  // Freed after this signal emission has ended, not inside it.
  post([keep = std::move(keep)] {});
  // The process ends on its own when its last window is gone.
  if (none_left && had_window_) exit(0);
}

Result<void> GtkApp::set_menu(Menu menu) {
  // A menu with bad accelerators is rejected whole, and the previous menu stays.
  if (auto checked = check_menu_accelerators(menu); !checked) return checked;
  menu_ = std::move(menu);
  return {};
}

// ---------------------------------------------------------------- folders and services

Result<std::filesystem::path> GtkApp::config_dir() { return user_config_dir(context_.identifier); }
Result<std::filesystem::path> GtkApp::local_data_dir() { return user_data_dir(context_.identifier); }
Result<std::filesystem::path> GtkApp::downloads_dir() { return user_downloads_dir(); }

// GIO's launcher may be called from any thread.
Result<void> GtkApp::open_external(const std::string& url) { return open_with_default_handler(url); }

// Runs a service call on the main thread and answers with its result (bounded wait elsewhere).
template <class T = void, class Fn>
Result<T> on_main(Fn fn) {
  // An empty result means the main thread did not answer within the wait.
  auto done = call_on_main<Result<T>>(std::move(fn));
  if (!done) return fail(std::string(kNoAnswerText));
  return std::move(*done);
}

Result<void> GtkApp::notify(const std::string& title, const std::string& body) {
  // An empty product name falls back to a fixed name for the notification.
  const std::string product = context_.product_name.empty() ? "Vemra" : context_.product_name;
  return on_main([product, title, body] { return show_notification(product, title, body); });
}

Result<void> GtkApp::open_notification_settings() { return on_main(&open_notification_settings_panel); }

Result<void> GtkApp::set_badge_count(std::optional<unsigned> count) {
  // The badge is addressed by the desktop file id: identifier "notes" gives "notes.desktop".
  return send_badge(context_.identifier + ".desktop", count);
}

Result<void> GtkApp::add_capability(acl::Capability capability) {
  // Without an authority, no capability can be added.
  if (!context_.authority) return fail("The permission table is missing");
  return context_.authority->add_capability(capability);
}

// Each step runs on the main thread, so steps from different threads run one after another. A step
// that does not finish in time is reported as failed.
Result<void> GtkApp::in_turn(std::function<Result<void>()> step) { return on_main(std::move(step)); }

std::optional<std::string> GtkApp::shortcut_identity(const Shortcut& shortcut) {
  return GlobalShortcuts::identity(shortcut);
}

// Both run inside in_turn, so on the main thread already.
Result<ShortcutBinding> GtkApp::register_shortcut_native(const Shortcut& shortcut, std::function<void()> on_press,
                                                         std::function<void(bool)> on_bound) {
  expect_main_thread("a global shortcut was registered");
  return shortcuts_.add(shortcut, std::move(on_press), std::move(on_bound));
}

Result<void> GtkApp::create_tray_native(TrayConfig config, std::function<void(const std::string&)> on_menu) {
  expect_main_thread("the status-bar item was made");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when set and absolute; otherwise the user cache folder is used.
  // For example, "/run/user/1000" with identifier "notes" gives "/run/user/1000/notes-tray".
  const std::filesystem::path base = runtime != nullptr && *runtime == '/' ? runtime : g_get_user_cache_dir();
  auto icon = TrayIcon::create(base / (context_.identifier + "-tray"), std::move(config), std::move(on_menu));
  if (!icon) return icon.error();
  tray_ = std::move(*icon);
  trace("status-bar item created");
  return {};
}

Result<void> GtkApp::set_tray_tooltip_native(const std::string& text) {
  return on_main([this, text]() -> Result<void> {
    tray_->set_tooltip(text);
    return {};
  });
}

Result<void> GtkApp::set_tray_item_native(const std::string& id, const std::string& label, bool enabled) {
  return on_main([this, id, label, enabled]() -> Result<void> {
    return tray_->set_item(id, label, enabled);
  });
}

Result<PhysicalPosition> GtkApp::cursor_position() {
  auto position = call_on_main<Result<PhysicalPosition>>(&pointer_position);
  if (!position) return fail(std::string(kNoAnswerText));
  return std::move(*position);
}

std::vector<Monitor> GtkApp::monitors() {
  // When the main thread does not answer, these report an empty list or no primary monitor, not an
  // error.
  return call_on_main<std::vector<Monitor>>(&list_monitors).value_or(std::vector<Monitor>{});
}

std::optional<Monitor> GtkApp::primary_monitor() {
  return call_on_main<std::optional<Monitor>>(&find_primary_monitor).value_or(std::nullopt);
}

Result<void> GtkApp::hide_application() {
  auto hide_all = [this] {
    for (const auto& native : natives()) {
      if (!native->destroyed) gtk_widget_hide(native->window.get());
    }
  };
  // Posting copies the lambda; it captures only this, so nothing else needs to outlive the call.
  if (on_main_thread()) hide_all();
  else post(hide_all);
  return {};
}

// ---------------------------------------------------------------- links, loop, exit

std::vector<std::string> GtkApp::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    // Which arguments count as links is decided by the link schemes in the plugin settings.
    if (is_link(arg, plugin_settings().link_schemes)) links.push_back(arg);
  }
  return links;
}

Result<std::vector<std::string>> GtkApp::launch_links() {
  // The first argument is the program itself, so zero or one argument means no links.
  if (launch_args_.size() <= 1) return std::vector<std::string>{};
  return links_in({launch_args_.begin() + 1, launch_args_.end()});
}

void GtkApp::on_open_links(std::function<void(std::vector<std::string>)> handler) {
  // The handler is always called from the main loop, whichever thread delivers.
  set_link_handler(links_, std::move(handler), [](std::function<void()> fn) { post(std::move(fn)); });
}

void GtkApp::deliver_links(std::vector<std::string> links) {
  // An empty list posts nothing, so the handler never sees an empty delivery.
  if (links.empty()) return;
  post([this, links = std::move(links)]() mutable { links_.deliver(std::move(links)); });
}

void GtkApp::post_to_main(std::function<void()> fn) { post(std::move(fn)); }

TaskRunner& GtkApp::tasks() { return runtime(); }

std::unique_ptr<HttpClient> GtkApp::http_client() { return make_curl_client(); }

void GtkApp::exit(int status) {
  if (!on_main_thread()) {
    // Re-posts itself so the exit work always runs on the main thread.
    post([this, status] { exit(status); });
    return;
  }
  // Only the first call gets past this check. Later calls, including the one window_destroyed
  // makes when the last window goes, do nothing.
  if (exiting_.exchange(true)) return;
  exit_status_ = status;
  guarded("the exit work", [&] {
    // Geometry is saved before the Exit event, so what is stored does not depend on what the
    // handler does.
    save_all_geometry();
    if (handlers_.on_run_event) handlers_.on_run_event(*this, RunEvent::Exit);
  });
  // This only ends the GTK loop; exit_status_ is kept for whoever waits on it.
  gtk_main_quit();
}

void GtkApp::exit_then(std::function<Result<void>()> start) {
  {
    std::lock_guard lock(restart_mutex_);
    // Only the first restart action is kept; later ones are dropped, but exit still runs.
    if (!restart_) restart_ = std::move(start);
  }
  exit(0);
}

std::function<Result<void>()> GtkApp::take_restart() {
  std::lock_guard lock(restart_mutex_);
  // The exchange leaves restart_ empty, so the action is handed out at most once.
  return std::exchange(restart_, nullptr);
}

}  // namespace platform::gtk
