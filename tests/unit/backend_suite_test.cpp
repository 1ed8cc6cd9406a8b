// The backend suite (tests/support/backend_suite.hpp) against the fake backend; the same cases
// run against the GTK backend under Xvfb (gtk_backend_suite).
#include <gtest/gtest.h>

#include <string>

#include "backend_suite.hpp"
#include "fake_app.hpp"
#include "scratch_dir.hpp"

namespace {

class FakeDriver : public backend_suite::Driver {
 public:
  explicit FakeDriver(fake::FakeApp& app) : app_(app) {}

  // The fake's main loop is its main tasks: run until the condition holds or none is left.
  bool wait_until(const std::function<bool()>& done) override {
    for (;;) {
      if (done()) return true;
      if (app_.run_main_tasks() == 0) return done();
    }
  }
  void on_window_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler) override {
    app_.on_window_event(std::move(handler));
  }
  // The fake builds every window into its list.
  int built_windows(const std::string& title) override {
    int count = 0;
    for (const auto& window : app_.windows()) {
      if (auto shown = window->title(); shown && *shown == title) ++count;
    }
    return count;
  }

 private:
  fake::FakeApp& app_;
};

class BackendSuite : public testing::TestWithParam<backend_suite::Case> {};

TEST_P(BackendSuite, OnTheFake) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  FakeDriver driver(app);
  backend_suite::Findings findings;
  GetParam().run(app, driver, findings);
  for (const auto& line : findings.lines()) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, BackendSuite, testing::ValuesIn(backend_suite::cases()),
                         [](const testing::TestParamInfo<backend_suite::Case>& info) { return info.param.name; });

}  // namespace
