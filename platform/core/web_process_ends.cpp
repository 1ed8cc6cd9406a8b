/*
 * Tracks when the web process ends and decides whether to reload at once, reload after a pause, or
 * stop. It also turns that decision into a short status text. Ends are timestamped on a steady
 * clock, and only those within a fixed span count.
 */
#include "internal/web_process_ends.hpp"

namespace platform {

AfterWebProcessEnd WebProcessEnds::ended(std::chrono::steady_clock::time_point now) {
  recent_.push_back(now);
  // Only ends within the span count; of those, no more than the limit need to be kept.
  while (!recent_.empty() && now - recent_.front() >= kWebProcessEndSpan) recent_.pop_front();
  while (recent_.size() > kMaxWebProcessEnds) recent_.pop_front();

  const std::size_t count = recent_.size();
  if (count >= kMaxWebProcessEnds) return {AfterWebProcessEnd::Step::StopReloading, {}};
  if (count == 1) return {AfterWebProcessEnd::Step::ReloadNow, {}};
  // Here count runs from 2 up to one below the limit, so the shift is never negative. The second
  // end waits kFirstReloadPause, and the third waits twice that.
  return {AfterWebProcessEnd::Step::ReloadLater, kFirstReloadPause * (1 << (count - 2))};
}

std::string describe(const AfterWebProcessEnd& next) {
  switch (next.step) {
    case AfterWebProcessEnd::Step::ReloadNow:
      return "reloading now";
    case AfterWebProcessEnd::Step::ReloadLater:
      return "reloading in " + std::to_string(next.pause.count()) + " s";
    case AfterWebProcessEnd::Step::StopReloading:
      return "stopped reloading: it ended " + std::to_string(kMaxWebProcessEnds) + " times within " +
             std::to_string(kWebProcessEndSpan.count()) + " s";
  }
  // Reached only if step holds a value outside the three listed cases.
  return "reloading now";
}

}  // namespace platform
