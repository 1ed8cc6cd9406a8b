// The Quick Ask page's three commands.
#include <algorithm>

#include "commands.hpp"
#include "menu.hpp"
#include "platform/text.hpp"
#include "quick_ask.hpp"
#include "main_window.hpp"

namespace vemra::commands {

platform::Result<void> quick_ask_submit(platform::Window& window, platform::App& app, QuickAskOutbox& outbox,
                                        const std::string& text) {
  auto question = platform::text::trim_whitespace(text);
  if (question.empty()) return platform::fail("Type something to ask Mirl");
  if (platform::text::count_scalars(question) > quick_ask::kQuestionLimit) return platform::fail("That's too long for Quick Ask");
  (void)window.hide();  // only the bar; the application stays active
  outbox.put(std::move(question));
  vemra::window::show_main(app);
  if (auto main = app.window(vemra::window::kMainLabel)) (void)main->emit(menu::kCommandEvent, menu::to_json({"ask-mirl"}));
  return {};
}

platform::Result<void> quick_ask_resize(platform::Window& window, double height) {
  // NaN is not in range either: it becomes the smallest height.
  using quick_ask::kMaxHeight, quick_ask::kMinHeight;
  double clamped = height >= kMinHeight ? std::min(height, kMaxHeight) : kMinHeight;
  if (!window.set_size({quick_ask::kWidth, clamped})) return platform::fail("Could not resize");
  return {};
}

platform::Result<void> quick_ask_hide(platform::App& app) {
  quick_ask::hide(app);
  return {};
}

}  // namespace vemra::commands
