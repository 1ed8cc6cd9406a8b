// The quit signals: the first runs the quit on the main loop, those close after it are the same
// quit, a later one ends the process at once, and a signal ignored at start stays ignored. Each
// case runs in a child process of its own (a death test), since signal dispositions belong to the
// process.
#include "quit_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform::gtk {
namespace {

// Statuses of the child that no case expects.
constexpr int kQuitInsideHandler = 2;
constexpr int kLoopTimedOut = 3;
constexpr int kQuitFinished = 4;
constexpr int kIgnoredSignalHandled = 5;

[[noreturn]] void run_main_loop() {
  g_timeout_add_seconds(20, [](gpointer) -> gboolean { std::_Exit(kLoopTimedOut); }, nullptr);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

class QuitSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitSignals, TheFirstRunsTheQuitOnTheMainLoop) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          bool quit_ran = false;
          quit_on_signals([&quit_ran] {
            quit_ran = true;
            std::fputs("quit ran\n", stderr);
            std::_Exit(0);
          });
          std::raise(signal_number);
          if (quit_ran) std::_Exit(kQuitInsideHandler);
          run_main_loop();
        },
        ::testing::ExitedWithCode(0), "quit ran");
  }
}

TEST_F(QuitSignals, SignalsCloseTogetherAreOneQuit) {
  struct Case {
    const char* name;
    int first;
    int second;
    bool during_quit;  // sent while the quit runs; otherwise before the main loop took the first
  };
  const Case cases[] = {
      {"a logout: a hang-up right after, during the quit", SIGTERM, SIGHUP, true},
      {"the same, during the quit", SIGTERM, SIGTERM, true},
      {"another, during the quit", SIGINT, SIGTERM, true},
      {"the same, while the main loop is held", SIGTERM, SIGTERM, false},
      {"a logout, while the main loop is held", SIGTERM, SIGHUP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          quit_on_signals([second = c.second, during_quit = c.during_quit] {
            if (during_quit) std::raise(second);
            std::fputs("quit finished\n", stderr);
            std::_Exit(0);
          });
          std::raise(c.first);
          if (!c.during_quit) std::raise(c.second);
          run_main_loop();
        },
        ::testing::ExitedWithCode(0), "quit finished");
  }
}

// The way out of an exit that hangs: a signal that comes once the first is kQuitSignalsMerge old
// ends the process at once, though one close to the first was let pass.
TEST_F(QuitSignals, ALaterOneEndsAHungExitAtOnce) {
  struct Case {
    const char* name;
    int first;
    int late;
    bool during_quit;  // the late one comes while the quit hangs; otherwise while the loop is held
  };
  const Case cases[] = {
      {"the quit hangs", SIGTERM, SIGINT, true},
      {"the main loop is held before the quit runs", SIGHUP, SIGHUP, false},
  };
  const auto past_merge = [](int first, int late) {
    std::raise(first);  // close to the first: lets it pass
    std::this_thread::sleep_for(kQuitSignalsMerge + std::chrono::milliseconds(200));
    std::raise(late);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          quit_on_signals([&] {
            if (c.during_quit) past_merge(c.first, c.late);
            std::_Exit(kQuitFinished);
          });
          std::raise(c.first);
          if (!c.during_quit) past_merge(c.first, c.late);
          run_main_loop();
        },
        ::testing::ExitedWithCode(128 + c.late), "");
  }
}

TEST_F(QuitSignals, ASignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        static bool terminate_sent = false;
        quit_on_signals([] { std::_Exit(terminate_sent ? 0 : kIgnoredSignalHandled); });
        std::raise(SIGHUP);
        // A handled hang-up would have woken the loop by now and run the quit.
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        terminate_sent = true;
        std::raise(SIGTERM);
        run_main_loop();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::gtk
