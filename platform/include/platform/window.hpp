#pragma once
// A webview window, found by its label each time it is needed. Operations asked for on
// another thread are posted to the event loop and not waited for; queries (sizes, positions,
// states, title, theme) wait for the event loop's answer (bounded); url() answers at once.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

enum class Theme { Light, Dark };

// A colour, 0-255 per channel; alpha 255 is opaque.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

// A download as the webview reports it. On a request the handler may replace destination.
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::string destination;  // Requested: proposed path, may be replaced; Finished: final path, if any
  bool success = false;     // Finished only
};

// Everything a window is created with; fixed at creation.
struct WindowConfig {
  std::string label;
  std::string page;  // a built-in page ("index.html") or an absolute URL
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool background_throttling = true;
  bool hidden_title = false;
  bool with_menu = false;  // the application menu bar is shown in this window
  std::string user_agent;  // empty: the webview's default
  // Origins (http or https URLs) that the window's built-in pages are likely to hand the window
  // over to: the webview may open its connections to them while such a page loads, so the
  // hand-over does not wait for a new connection. A hint only: nothing is requested from them.
  std::vector<std::string> preconnect;

  // Consulted for every navigation of the top frame and of frames: true loads, false cancels.
  // main_frame: the navigation is the top frame's own (false for an iframe's).
  std::function<bool(const std::string& url, bool main_frame)> on_navigation;
  // A page asked for a new window (window.open, target=_blank). The program never opens one;
  // the handler only decides what else happens.
  std::function<void(const std::string& url)> on_new_window;
  // Downloads: true lets the download go on, false cancels it.
  std::function<bool(DownloadEvent& event)> on_download;
};

// Whether a new window may take `label`: it must be non-empty and not `taken` by a window that
// exists; otherwise the user's text of why not. The same rule on every backend.
[[nodiscard]] Result<void> check_new_window_label(std::string_view label, bool taken);

// The address a window opens with: an absolute URL as it is, anything else the name of a
// built-in page, served under our scheme.
[[nodiscard]] std::string page_address(const std::string& page);

// The arguments of window operations, checked the same way on every backend: a navigation needs
// an absolute URL; a position finite coordinates; a size lengths that round to 1 to 100000
// logical pixels (window_length answers the rounded length, or nullopt outside that range).
[[nodiscard]] Result<void> check_navigation_url(std::string_view url);
[[nodiscard]] Result<void> check_window_position(LogicalPosition position);
[[nodiscard]] std::optional<int> window_length(double value);
[[nodiscard]] Result<void> check_window_size(LogicalSize size);
// The page size a window opens with: the configured lengths, rounded; one that is not a window
// length (left unset, say) is 800 wide or 600 high.
[[nodiscard]] LogicalSize initial_window_size(LogicalSize configured);

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> close() = 0;
  [[nodiscard]] virtual Result<bool> is_visible() = 0;

  // Refused before the backend acts when check_window_position / check_window_size refuse them.
  Result<void> set_position(LogicalPosition position);
  Result<void> set_size(LogicalSize size);
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual Result<double> scale_factor() = 0;

  virtual Result<void> eval(std::string script) = 0;
  // Refused before the backend acts when check_navigation_url refuses the address.
  Result<void> navigate(std::string url);
  // The address of the document actually committed in the top frame.
  [[nodiscard]] virtual Result<std::string> url() = 0;

  // Delivers an event to the listeners the page has registered for its name right now;
  // nothing is queued for a page that is not listening. The name is checked first
  // (check_event_name).
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload);
  // The page's listeners, as its bridge registers and removes them; a new document has none.
  virtual Result<void> listen(std::string_view event, std::uint32_t handler) = 0;
  virtual Result<void> unlisten(std::string_view event, std::uint32_t handler) = 0;

  // What the page may ask of its own window. Sizes and positions in physical pixels: the inner
  // ones are the web view's, the outer ones the whole window's with its frame.
  [[nodiscard]] virtual Result<PhysicalSize> inner_size() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> inner_position() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
  [[nodiscard]] virtual Result<bool> is_focused() = 0;
  [[nodiscard]] virtual Result<bool> is_maximized() = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
  [[nodiscard]] virtual Result<std::string> title() = 0;
  // The theme in effect, the desktop's unless the program chose one.
  [[nodiscard]] virtual Result<Theme> theme() = 0;
  virtual Result<void> toggle_maximize() = 0;
  // The window follows the pointer while its first button is held.
  virtual Result<void> start_dragging() = 0;
  // Window and web view background; nullopt restores the default.
  virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
  // nullopt follows the desktop.
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;

 protected:
  // The backend's own steps, called once the checks of the calls above have passed.
  virtual Result<void> set_position_native(LogicalPosition position) = 0;
  virtual Result<void> set_size_native(LogicalSize size) = 0;
  virtual Result<void> navigate_native(std::string url) = 0;
  virtual Result<void> emit_native(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

struct WindowEvent {
  // PageLost: the page's web process kept ending, and the window stopped reloading the page
  // (internal/web_process_ends.hpp); it shows nothing until it is navigated.
  enum class Kind { CloseRequested, Focused, Unfocused, Destroyed, PageLost };
  Kind kind = Kind::CloseRequested;
  // Set by a handler of CloseRequested to keep the window open.
  bool prevent_close = false;
};

}  // namespace platform
