// What a window does after each end of its web process: the reload at once, the growing pauses,
// the stop after too many ends within a minute, and the fresh start after a quiet minute.
#include "internal/web_process_ends.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace {

using namespace std::chrono_literals;
using Step = platform::AfterWebProcessEnd::Step;

// One row per end of the web process. pause stays 0s for ReloadNow and StopReloading, and the test
// compares it for every step.
struct End {
  std::chrono::milliseconds after;  // since the end before it (the first: since the window opened)
  Step step;
  std::chrono::seconds pause = 0s;
};

// A named sequence of ends, replayed against a fresh clock and tracker.
struct Case {
  std::string name;
  std::vector<End> ends;
};

// The cases expect the step to follow from how many ends fall in the last 60 s, counting this one.
// One end reloads now, two reload after 2 s, three after 4 s, and four or more stop. An end
// exactly 60 s earlier is not counted: ends at 0, 20, 40 and 59.999 s give four and stop, but a
// fourth at 60 s gives three and ReloadLater 4 s. Likewise every 15 s the ends at 0, 15, 30 and 45
// s stop, and the one at 60 s still counts 15 to 60 and stops again.
TEST(WebProcessEnds, ReloadsAtOnceThenAfterGrowingPausesThenStops) {
  const std::vector<Case> cases = {
      {"a single end", {{0ms, Step::ReloadNow}}},
      {"ends one right after another",
       {{0ms, Step::ReloadNow},
        {100ms, Step::ReloadLater, 2s},
        {100ms, Step::ReloadLater, 4s},
        {100ms, Step::StopReloading},
        {100ms, Step::StopReloading}}},
      {"ends as fast as the pauses allow",
       {{0ms, Step::ReloadNow}, {2s, Step::ReloadLater, 2s}, {4s, Step::ReloadLater, 4s}, {8s, Step::StopReloading}}},
      {"the fourth end just inside the minute",
       {{0ms, Step::ReloadNow}, {20s, Step::ReloadLater, 2s}, {20s, Step::ReloadLater, 4s},
        {19999ms, Step::StopReloading}}},
      {"the fourth end a minute after the first: three within the minute",
       {{0ms, Step::ReloadNow}, {20s, Step::ReloadLater, 2s}, {20s, Step::ReloadLater, 4s},
        {20s, Step::ReloadLater, 4s}}},
      {"a quiet minute starts afresh",
       {{0ms, Step::ReloadNow}, {1s, Step::ReloadLater, 2s}, {1s, Step::ReloadLater, 4s},
        {60s, Step::ReloadNow}, {1s, Step::ReloadLater, 2s}}},
      {"a quiet minute after stopping starts afresh",
       {{0ms, Step::ReloadNow}, {1s, Step::ReloadLater, 2s}, {1s, Step::ReloadLater, 4s},
        {1s, Step::StopReloading}, {59s, Step::ReloadLater, 2s}, {60s, Step::ReloadNow}}},
      {"ends that come less than a minute apart, each time",
       {{0ms, Step::ReloadNow}, {50s, Step::ReloadLater, 2s}, {50s, Step::ReloadLater, 2s},
        {50s, Step::ReloadLater, 2s}}},
      {"a page that ends its process every 15 seconds, forever",
       {{0ms, Step::ReloadNow}, {15s, Step::ReloadLater, 2s}, {15s, Step::ReloadLater, 4s},
        {15s, Step::StopReloading}, {15s, Step::StopReloading}, {15s, Step::StopReloading}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock and tracker per case, so no end from an earlier case is remembered.
    platform::ManualClocks clock;
    platform::WebProcessEnds ends;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      SCOPED_TRACE("end " + std::to_string(i + 1));
      // Advancing before each call makes `after` the gap since the previous end rather than an
      // absolute time.
      clock.advance(c.ends[i].after);
      const auto next = ends.ended(clock.monotonic());
      EXPECT_EQ(next.step, c.ends[i].step);
      EXPECT_EQ(next.pause, c.ends[i].pause);
    }
  }
}

TEST(WebProcessEnds, SaysWhatFollows) {
  using platform::AfterWebProcessEnd;
  // ReloadNow and StopReloading are built with 0s, and only ReloadLater's pause shows in the text.
  EXPECT_EQ(platform::describe(AfterWebProcessEnd{Step::ReloadNow, 0s}), "reloading now");
  EXPECT_EQ(platform::describe(AfterWebProcessEnd{Step::ReloadLater, 4s}), "reloading in 4 s");
  // The stop message names the count of 4 and the 60 s window that the sequence test exercises.
  EXPECT_EQ(platform::describe(AfterWebProcessEnd{Step::StopReloading, 0s}),
            "stopped reloading: it ended 4 times within 60 s");
}

}  // namespace
