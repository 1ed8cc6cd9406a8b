// The quit signals: the first runs the quit on the main loop, a second one ends the process at
// once, and a signal ignored at start stays ignored. Each case runs in a child process of its own
// (a death test), since signal dispositions belong to the process.
#include "quit_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform::gtk {
namespace {

// Statuses of the child that no case expects.
constexpr int kQuitInsideHandler = 2;
constexpr int kLoopTimedOut = 3;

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

TEST_F(QuitSignals, ASecondEndsTheProcessAtOnce) {
  struct Case {
    const char* name;
    int first;
    int second;
    bool during_quit;  // sent while the quit runs; otherwise before the main loop took the first
  };
  const Case cases[] = {
      {"the same, during the quit", SIGTERM, SIGTERM, true},
      {"another, during the quit", SIGINT, SIGTERM, true},
      {"a hang-up, during the quit", SIGTERM, SIGHUP, true},
      {"the same, while the main loop is held", SIGTERM, SIGTERM, false},
      {"another, while the main loop is held", SIGHUP, SIGINT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          quit_on_signals([second = c.second] {
            std::raise(second);
            std::_Exit(0);  // the quit finished: the second signal did not end the process
          });
          std::raise(c.first);
          if (!c.during_quit) std::raise(c.second);
          run_main_loop();
        },
        ::testing::ExitedWithCode(128 + c.second), "");
  }
}

TEST_F(QuitSignals, ASignalIgnoredAtStartStaysIgnored) {
  // Had the hang-up counted as the first signal, SIGTERM would be the second and end the process
  // with 128 + 15 instead of running the quit.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        quit_on_signals([] { std::_Exit(0); });
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        run_main_loop();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::gtk
