/*
 * Checks and normalizes caller-supplied window settings: page addresses, navigation URLs,
 * positions and sizes. window_length is the shared rule for one side of a size. It accepts a
 * finite value from 1 to kMaxWindowLength and rounds it to an int.
 */
#include <cmath>

#include "platform/builtin_origin.hpp"
#include "platform/url.hpp"
#include "platform/window.hpp"

namespace platform {

namespace {
// Far beyond any screen; keeps the rounded length well inside an int.
constexpr double kMaxWindowLength = 100000;
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
}  // namespace

std::string page_address(const std::string& page) {
  // Text that does not parse as a URL is taken as the name of a page on the built-in origin.
  if (url::parse(page)) return page;
  return builtin_url(page);
}

Result<void> check_navigation_url(std::string_view address) {
  if (!url::parse(address)) return fail("Invalid URL");
  return {};
}

Result<void> check_window_position(LogicalPosition position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return fail("Invalid window position");
  return {};
}

std::optional<int> window_length(double value) {
  if (!std::isfinite(value) || value < 1 || value > kMaxWindowLength) return std::nullopt;
  return static_cast<int>(std::lround(value));
}

Result<void> check_window_size(LogicalSize size) {
  if (!window_length(size.width) || !window_length(size.height)) return fail("Invalid window size");
  return {};
}

LogicalSize initial_window_size(LogicalSize configured) {
  // Each side falls back on its own. For example, a configured width of 0 with height 500.4 gives
  // 800 by 500.
  return LogicalSize{static_cast<double>(window_length(configured.width).value_or(kDefaultWidth)),
                     static_cast<double>(window_length(configured.height).value_or(kDefaultHeight))};
}

}  // namespace platform
