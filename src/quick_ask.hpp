#pragma once
// The Quick Ask bar: its window, the global shortcut that toggles it, and the outbox that holds a
// submitted question until the main window's page takes it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/breakable_mutex.hpp"
#include "platform/clock.hpp"
#include "platform/key_combo.hpp"
#include "platform/window.hpp"

namespace vemra {
class QuickAskOutbox;
}  // namespace vemra

namespace vemra::quick_ask {

// Whether an address is a built-in page (our scheme, host "localhost", no port, no user name or
// password).
[[nodiscard]] bool is_bundled_page(std::string_view url);

inline constexpr const char* kLabel = "quick-ask";
inline constexpr const char* kTitle = "Ask Mirl";
// The keys registered with the global-shortcut service and shown beside the tray's item, and the
// name and description the desktop shows for them where it lists the shortcuts of applications.
inline const platform::KeyCombo kShortcut{.alt = true, .shift = true, .key = "Space"};
inline constexpr const char* kShortcutId = "quick-ask";

// The bar's size in logical pixels: a fixed width, and a height that holds one line of text and
// grows by one line height for each further line, up to kMaxLines (136). The page keeps its own
// copies of these numbers (quick-ask-logic.js, quick-ask.js, quick-ask.css); a unit test holds
// them equal to these.
inline constexpr double kWidth = 640;
inline constexpr double kLineHeight = 24;
inline constexpr int kMaxLines = 4;
inline constexpr double kMinHeight = 64;
inline constexpr double kMaxHeight = kMinHeight + (kMaxLines - 1) * kLineHeight;
// The longest question taken, in Unicode scalar values. The page cuts at as many UTF-16 code
// units, so whatever it keeps is within this.
inline constexpr std::size_t kQuestionLimit = 4000;

// One monitor in logical coordinates.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The bar's attributes: hidden, undecorated, transparent, floating on every workspace.
[[nodiscard]] platform::WindowConfig config();
// Creates the hidden bar; the platform's creation error is returned unchanged.
[[nodiscard]] platform::Result<void> build(platform::App& app);
// Registers the global shortcut that toggles the bar; true when it is bound now, false on any
// error. Where the desktop answers later (Wayland's shortcut portal), the managed
// ShortcutRegistered takes that answer when it comes, and follows each later change of it.
[[nodiscard]] bool register_shortcut(platform::App& app);
// Hides a visible bar, shows a hidden one.
void toggle(platform::App& app);
// Places the bar on the monitor under the pointer, then shows and focuses it.
void show(platform::App& app);
// Where the bar's top-left corner goes: centred on the first monitor holding the pointer, its top
// 276 above that monitor's bottom. nullopt when no monitor holds the pointer.
[[nodiscard]] std::optional<platform::LogicalPosition> position_on_cursor_monitor(
    const std::vector<Rect>& monitors, platform::LogicalPosition pointer);

// Hides the bar; when the main window is not visible, hides the whole application so the focus
// goes back to the application used before.
void hide(platform::App& app);

// The bar's page's commands; `bar` is the calling window.
// Takes the question (trimmed, not empty, at most kQuestionLimit): hides the bar, leaves the
// question in the outbox, shows the main window and asks its page to take it.
[[nodiscard]] platform::Result<void> submit(platform::Window& bar, platform::App& app, QuickAskOutbox& outbox,
                                            const std::string& text);
// Sets the bar's height, held between kMinHeight and kMaxHeight.
[[nodiscard]] platform::Result<void> resize(platform::Window& bar, double height);

}  // namespace vemra::quick_ask

namespace vemra {

// One question waiting for the main window's page; a newer one replaces it. Delivered at most
// once, and only while younger than 1800 s on the wall clock.
class QuickAskOutbox {
 public:
  explicit QuickAskOutbox(platform::Clocks& clocks = platform::system_clocks()) : clocks_(clocks) {}

  void put(std::string text);
  [[nodiscard]] std::optional<std::string> take();

  // For tests of the broken-lock rule.
  platform::BreakableMutex<std::optional<std::pair<std::chrono::system_clock::time_point, std::string>>>&
  slot() {
    return slot_;
  }

 private:
  platform::Clocks& clocks_;
  platform::BreakableMutex<std::optional<std::pair<std::chrono::system_clock::time_point, std::string>>>
      slot_;
};

// True while the Quick Ask shortcut is bound: set at setup; where the desktop answers later
// (Wayland's shortcut portal) it follows the desktop's answer and each later change; read by
// app_info.
struct ShortcutRegistered {
  std::atomic<bool> value{false};
};

}  // namespace vemra
