/*
 * Runs the Quick Ask bar, a hidden and undecorated window. toggle(), called by the global
 * shortcut, shows it under the pointer, and hide() or submit() puts it away again. submit() leaves
 * the question in a QuickAskOutbox, brings "main" forward and emits the "ask-mirl" command. The
 * main page's take() then collects the text, so the outbox must be filled before the event goes
 * out. resize() keeps the height the page asks for within the bar's fixed range.
 */
#include "quick_ask.hpp"

#include <algorithm>

#include "platform/builtin_origin.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "main_window.hpp"
#include "menu.hpp"

namespace vemra::quick_ask {

bool is_bundled_page(std::string_view url) {
  // The same test as the permission table's: the "http(s)://<name>.localhost" form is never
  // served here, so it is not built-in.
  auto parsed = platform::url::parse(url);
  return parsed && platform::is_builtin_page(*parsed);
}

namespace {
// With kMaxHeight at 136, the bar's top sits 140 + 136 = 276 above the monitor's bottom, so the
// gap holds even when the bar is at its tallest.
constexpr double kBottomMargin = 140;
}  // namespace

platform::WindowConfig config() {
  platform::WindowConfig c;
  c.label = kLabel;
  c.page = "quick-ask.html";
  c.title = kTitle;
  c.size = {kWidth, kMinHeight};
  c.resizable = false;
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.all_workspaces = true;
  c.skip_taskbar = true;
  c.shadow = false;
  // Only built-in pages load in the bar, whatever the frame, and requests for new windows are
  // always dropped.
  c.on_navigation = [](const std::string& url, bool) { return is_bundled_page(url); };
  c.on_new_window = [](const std::string&) {};
  return c;
}

platform::Result<void> build(platform::App& app) { return app.create_window(config()); }

bool register_shortcut(platform::App& app) {
  // Presses arrive on the main thread; releases are not reported.
  auto binding = app.register_shortcut(
      {kShortcutId, kTitle, kShortcut}, [&app] { toggle(app); },
      [&app](bool bound) {
        // Skipped when no ShortcutRegistered is managed.
        if (auto registered = app.state<ShortcutRegistered>()) registered->value = bound;
      });
  // Any error, and any binding other than Bound, gives false.
  return binding && binding.value() == platform::ShortcutBinding::Bound;
}

void toggle(platform::App& app) {
  auto bar = app.window(kLabel);
  if (!bar) return;
  // A failed visibility query counts as hidden, so the bar is shown.
  auto visible = bar->is_visible();
  if (visible && visible.value()) {
    (void)bar->hide();  // only the bar; the application stays active
    return;
  }
  show(app);
}

std::optional<platform::LogicalPosition> position_on_cursor_monitor(const std::vector<Rect>& monitors,
                                                                    platform::LogicalPosition pointer) {
  for (const auto& m : monitors) {
    // Half-open bounds: a pointer on a shared edge belongs to the monitor to its right or below
    // it. Example: a monitor at 0,0 sized 1920×1080 gives x = (1920 - 640) / 2 = 640 and y = 1080
    // - 140 - 136 = 804.
    if (m.x <= pointer.x && pointer.x < m.x + m.width && m.y <= pointer.y && pointer.y < m.y + m.height) {
      return platform::LogicalPosition{m.x + (m.width - kWidth) * 0.5, m.y + m.height - kBottomMargin - kMaxHeight};
    }
  }
  return std::nullopt;
}

void show(platform::App& app) {
  auto bar = app.window(kLabel);
  if (!bar) return;
  auto cursor = app.cursor_position();
  auto monitors = app.monitors();
  if (cursor && !monitors.empty()) {
    auto primary = app.primary_monitor();
    // The pointer is divided by the primary monitor's factor, while each monitor is divided by its
    // own. A factor of zero or less counts as 1. Example: a monitor at physical (2880, 0), sized
    // 2880×1800 with factor 2, becomes 1440, 0, 1440, 900.
    const double scale = primary && primary->scale_factor > 0 ? primary->scale_factor : 1.0;
    platform::LogicalPosition pointer{cursor->x / scale, cursor->y / scale};
    std::vector<Rect> rects;
    for (const auto& m : monitors) {
      const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
      rects.push_back({m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s});
    }
    // With no cursor, no monitors, or no monitor under the pointer, the bar keeps its last
    // position.
    if (auto at = position_on_cursor_monitor(rects, pointer)) (void)bar->set_position(*at);
  }
  (void)bar->show();
  (void)bar->set_focus();
}

void hide(platform::App& app) {
  if (auto bar = app.window(kLabel)) (void)bar->hide();
  auto main = app.window(window::kMainLabel);
  // A missing main window or a failed query counts as not visible.
  auto visible = main ? main->is_visible() : platform::Result<bool>(platform::fail("no main window"));
  if (!visible || !visible.value()) (void)app.hide_application();
}

platform::Result<void> submit(platform::Window& bar, platform::App& app, QuickAskOutbox& outbox,
                              const std::string& text) {
  auto question = platform::text::trim_whitespace(text);
  if (question.empty()) return platform::fail("Type something to ask Mirl");
  // Counted after trimming, so exactly 4000 scalars still passes.
  if (platform::text::count_scalars(question) > kQuestionLimit) return platform::fail("That's too long for Quick Ask");
  (void)bar.hide();  // only the bar; the application stays active
  // Filled before "main" is told, so the page's take() finds the question waiting.
  outbox.put(std::move(question));
  window::show_main(app);
  if (auto main = app.window(window::kMainLabel)) (void)main->emit(menu::kCommandEvent, menu::to_json({"ask-mirl"}));
  return {};
}

platform::Result<void> resize(platform::Window& bar, double height) {
  // NaN is not in range either: it becomes the smallest height.
  double clamped = height >= kMinHeight ? std::min(height, kMaxHeight) : kMinHeight;
  if (!bar.set_size({kWidth, clamped})) return platform::fail("Could not resize");
  return {};
}

}  // namespace vemra::quick_ask

namespace vemra {

namespace {
constexpr std::chrono::seconds kQuestionLifetime{1800};
}  // namespace

// A newer question overwrites the one waiting, and it carries its own time.
void QuickAskOutbox::put(std::string text) {
  auto now = clocks_.wall();
  // A broken lock drops the text: nothing else can be done with it.
  (void)slot_.with([&](auto& slot) { slot.emplace(now, std::move(text)); });
}

std::optional<std::string> QuickAskOutbox::take() {
  auto taken = slot_.with([](auto& slot) {
    // Moving out leaves the optional engaged, and the reset empties it; that is what makes
    // delivery happen at most once.
    auto out = std::move(slot);
    slot.reset();
    return out;
  });
  // taken is empty when the lock was broken, and *taken is empty when no question was waiting.
  if (!taken || !*taken) return std::nullopt;
  auto& [stored, text] = **taken;
  auto now = clocks_.wall();
  if (now < stored) return std::nullopt;  // the clock went back
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - stored);
  // The age is truncated to whole seconds, so 1799.9 s counts as 1799 and is delivered, while 1800
  // s is not.
  if (age >= kQuestionLifetime) return std::nullopt;
  return std::move(text);
}

}  // namespace vemra
