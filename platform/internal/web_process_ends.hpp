#pragma once
// What a window does when its web process ends (a crash, the engine's memory limit): it reloads
// its page at once the first time, after growing pauses when the ends keep coming, and stops once
// they have come kMaxWebProcessEnds times within a minute, so a page that ends its process as it
// loads cannot keep the machine busy for as long as the program runs. The same rule on every
// backend; time is handed in, so tests drive it with a clock of their own.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace platform {

// How many ends within kWebProcessEndSpan stop the reloads, and the pause before the first
// delayed reload (each further one is twice the one before).
inline constexpr std::size_t kMaxWebProcessEnds = 4;
inline constexpr std::chrono::seconds kWebProcessEndSpan{60};
inline constexpr std::chrono::seconds kFirstReloadPause{2};

struct AfterWebProcessEnd {
  enum class Step { ReloadNow, ReloadLater, StopReloading };
  Step step = Step::ReloadNow;
  std::chrono::seconds pause{0};  // ReloadLater: how long to wait first
};

// The recent ends of one window's web process.
class WebProcessEnds {
 public:
  // The process ended at `now`: what the window does next.
  [[nodiscard]] AfterWebProcessEnd ended(std::chrono::steady_clock::time_point now);

 private:
  // The latest ends, oldest first; never more than the rule looks at.
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

// What follows an end, for the log: "reloading now", "reloading in 4 s", "stopped reloading ...".
[[nodiscard]] std::string describe(const AfterWebProcessEnd& next);

}  // namespace platform
