#include "quick_ask.hpp"

#include "platform/acl.hpp"
#include "platform/url.hpp"

namespace vemra::quick_ask {

bool is_bundled_page(std::string_view url) {
  // The same test as the permission table's: the "http(s)://<name>.localhost" form is never
  // served here, so it is not built-in.
  auto parsed = platform::url::parse(url);
  return parsed && platform::acl::is_builtin_page(*parsed);
}

void hide(platform::App& app) {
  if (auto bar = app.window("quick-ask")) (void)bar->hide();
  auto main = app.window("main");
  auto visible = main ? main->is_visible() : platform::Result<bool>(platform::fail("no main window"));
  if (!visible || !visible.value()) (void)app.hide_application();
}

}  // namespace vemra::quick_ask

namespace vemra {

namespace {
constexpr std::chrono::seconds kQuestionLifetime{1800};
}  // namespace

void QuickAskOutbox::put(std::string text) {
  auto now = clocks_.wall();
  // A broken lock drops the text: nothing else can be done with it.
  (void)slot_.with([&](auto& slot) { slot.emplace(now, std::move(text)); });
}

std::optional<std::string> QuickAskOutbox::take() {
  auto taken = slot_.with([](auto& slot) {
    auto out = std::move(slot);
    slot.reset();
    return out;
  });
  if (!taken || !*taken) return std::nullopt;
  auto& [stored, text] = **taken;
  auto now = clocks_.wall();
  if (now < stored) return std::nullopt;  // the clock went back
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - stored);
  if (age >= kQuestionLifetime) return std::nullopt;
  return std::move(text);
}

}  // namespace vemra
