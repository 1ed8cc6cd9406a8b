#include "tray.hpp"

#include <string_view>

namespace vemra::tray {
namespace {
constexpr std::string_view kMainLabel = "main";
}  // namespace

void show_main(platform::App& app) {
  const auto window = app.window(kMainLabel);
  if (!window) return;
  // Fire and forget: a failed step must not stop the next one.
  static_cast<void>(window->show());
  static_cast<void>(window->unminimize());
  static_cast<void>(window->set_focus());
}

}  // namespace vemra::tray
