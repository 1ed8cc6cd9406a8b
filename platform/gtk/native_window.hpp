#pragma once
// Native state of one window: the GtkWindow, its webview and the signal connections, plus what
// the backend tracks for it (committed URL, bridge calls, geometry to persist).
//
// Ownership: only the main thread ever holds a NativeWindow (the window table, signal handlers,
// tasks posted to the main loop), so its GTK and WebKit objects are released there. Other threads
// get the WindowHandle, which reaches the native window through the main loop, and read what they
// need (the committed address) from the WindowFacts shared beside it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "gobject_ptr.hpp"
#include "main_loop.hpp"
#include "timers.hpp"
#include "internal/web_process_ends.hpp"
#include "platform/window.hpp"

namespace platform::gtk {

class GtkApp;
class WindowHandle;

// A window's state as persisted between runs: size and position in GTK's logical pixels (the
// size of the window's content, title bar not included), and its maximized, full-screen and
// decorated states. Whether it was visible is not kept: a window saved hidden (kept in the
// background, then quit) would make the next launch show nothing at all.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool has_position = false;
  // Absent in files written before it was kept: the window's own setting then stands.
  std::optional<bool> decorated = std::nullopt;

  bool operator==(const WindowGeometry&) const = default;
};

// What any thread may read of a window, kept apart from its native state: reading it never
// needs an owning reference to the GtkWindow or the web view. Written on the main thread.
class WindowFacts {
 public:
  // The committed document's address; empty before the first commit.
  [[nodiscard]] std::string committed_url() const {
    std::lock_guard lock(mutex_);
    return committed_url_;
  }
  void set_committed_url(std::string url) {
    std::lock_guard lock(mutex_);
    committed_url_ = std::move(url);
  }
  // False from the window's destruction on.
  [[nodiscard]] bool open() const { return open_.load(); }
  void set_destroyed() { open_.store(false); }

 private:
  mutable std::mutex mutex_;
  std::string committed_url_;
  std::atomic<bool> open_{true};
};

struct NativeWindow : std::enable_shared_from_this<NativeWindow> {
  NativeWindow(GtkApp& app, WindowConfig config) : app(app), config(std::move(config)) {}
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() {
    // Signal disconnects, the unrefs of the window and its web view and the removals of its
    // timers are all GTK's, WebKit's and GLib's main loop's, which are not thread-safe.
    expect_main_thread("a window's native state was released");
  }

  GtkApp& app;
  const WindowConfig config;
  const std::shared_ptr<WindowFacts> facts = std::make_shared<WindowFacts>();
  std::shared_ptr<WindowHandle> handle;

  // Main thread only from here on, except where noted.
  GObjectPtr<GtkWidget> window;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  std::vector<SignalConnection> signals;  // after the objects: disconnected before they go
  bool destroyed = false;
  bool tls_retry_done = false;
  // A focus loss waiting to be reported; see on_focus_out.
  SourceId pending_focus_loss;
  // A hidden window's first page, not loaded yet (see build_native_window), and the timer that
  // will load it.
  std::string pending_page;
  SourceId pending_load;
  // Recent ends of the page's web process, and the delayed reload that one of them asked for.
  WebProcessEnds process_ends;
  SourceId pending_reload;
  WindowGeometry geometry;  // last known normal (neither maximized nor full screen) size and position
  // What the state file holds for this window, as far as this run knows (read at start or last
  // written); nullopt when unknown.
  std::optional<WindowGeometry> stored_geometry;
  // A write of the window's state waiting for it to settle, and when it last changed
  // (g_get_monotonic_time); see window_state_saves.hpp.
  SourceId pending_state_save;
  gint64 last_state_change = 0;
  BridgePage bridge;
  GObjectPtr<GtkCssProvider> background;  // the page's chosen window background, if any

  [[nodiscard]] std::string committed_url() const { return facts->committed_url(); }
  void set_committed_url(std::string url) { facts->set_committed_url(std::move(url)); }
};

inline GtkWindow* gtk_window(NativeWindow& native) { return GTK_WINDOW(native.window.get()); }

// Runs `fn` on the window once `delay` has passed, unless by then the window is gone or destroyed
// or the returned SourceId was dropped; see after() in timers.hpp.
[[nodiscard]] inline SourceId after(NativeWindow& window, std::chrono::milliseconds delay, const char* what,
                                    std::function<void(NativeWindow&)> fn) {
  return after<NativeWindow>(window.weak_from_this(), delay, what, [fn = std::move(fn)](NativeWindow& native) {
    if (!native.destroyed) fn(native);
  });
}

// The platform::Window the program holds, on any thread. Each operation finds the native window
// again, on the main thread: inline there, posted from another thread and not waited for (only
// queries wait). It never holds the native window itself, so it may outlive it anywhere.
// Implemented in window_handle.cpp.
class WindowHandle final : public Window {
 public:
  WindowHandle(std::string label, std::weak_ptr<NativeWindow> native, std::shared_ptr<const WindowFacts> facts)
      : label_(std::move(label)), native_(std::move(native)), facts_(std::move(facts)) {}

  // False once the window has been destroyed; any thread.
  [[nodiscard]] bool open() const { return facts_->open(); }

  [[nodiscard]] const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  [[nodiscard]] Result<bool> is_visible() override;
  [[nodiscard]] Result<PhysicalSize> outer_size() override;
  [[nodiscard]] Result<double> scale_factor() override;
  Result<void> eval(std::string script) override;
  [[nodiscard]] Result<std::string> url() override;
  // The page's own window commands, and the outer size beside them.
  Result<void> listen(std::string_view event, std::uint32_t handler) override;
  Result<void> unlisten(std::string_view event, std::uint32_t handler) override;
  [[nodiscard]] Result<PhysicalSize> inner_size() override;
  [[nodiscard]] Result<PhysicalPosition> inner_position() override;
  [[nodiscard]] Result<PhysicalPosition> outer_position() override;
  [[nodiscard]] Result<bool> is_focused() override;
  [[nodiscard]] Result<bool> is_maximized() override;
  [[nodiscard]] Result<bool> is_minimized() override;
  [[nodiscard]] Result<bool> is_fullscreen() override;
  [[nodiscard]] Result<std::string> title() override;
  [[nodiscard]] Result<Theme> theme() override;
  Result<void> toggle_maximize() override;
  Result<void> start_dragging() override;
  Result<void> set_background_color(std::optional<Rgba> color) override;
  Result<void> set_theme(std::optional<Theme> theme) override;

 protected:
  Result<void> set_position_native(LogicalPosition position) override;
  Result<void> set_size_native(LogicalSize size) override;
  Result<void> navigate_native(std::string url) override;
  Result<void> emit_native(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  template <class Fn>
  Result<void> act(const char* what, Fn fn);
  template <class T, class Fn>
  Result<T> query(Fn fn);
  // The native window while it is not destroyed, else nullptr. Main thread only: an owning
  // reference taken on another thread could turn out to be the last one.
  [[nodiscard]] static std::shared_ptr<NativeWindow> native_on_main(const std::weak_ptr<NativeWindow>& native);

  std::string label_;
  std::weak_ptr<NativeWindow> native_;  // upgraded on the main thread only
  std::shared_ptr<const WindowFacts> facts_;
};

// Builds the window and its webview on the main thread, restores `saved`, shows the window when
// the config asks for it and starts loading its page. The caller registers it by label.
[[nodiscard]] Result<std::shared_ptr<NativeWindow>> build_native_window(GtkApp& app, WindowConfig config,
                                                                        const std::optional<WindowGeometry>& saved);

// Loads a hidden window's first page now if it is still waiting (see build_native_window).
void load_pending_page(NativeWindow& window);

// Loads `address` now; a hidden window's first page that is still waiting is dropped.
void load_page_now(NativeWindow& window, const std::string& address);

// The focus loss waiting to be reported no longer applies: the window got focus back, or was
// shown again (a report from before that would hide what the user just opened).
void cancel_focus_loss(NativeWindow& window);

// Webview signals: navigation policy, new windows, commits, crashes, TLS fallback.
void attach_webview_policy(NativeWindow& window);

// Tells the program's window event handler, if any, that `kind` happened to the window.
void fire_window_event(NativeWindow& window, WindowEvent::Kind kind);

}  // namespace platform::gtk
