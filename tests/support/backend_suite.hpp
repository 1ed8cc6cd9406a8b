#pragma once
// One suite of backend behaviour, written once over platform::App and run against both backends:
// the fake of the unit tests (tests/unit/backend_suite_test.cpp) and the GTK one under Xvfb
// (tests/smoke/backend_suite.cpp). Each case asserts what the GTK backend does, so the
// fake cannot drift from it unnoticed. Cases run on the main thread, one backend instance each.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace backend_suite {

// What differs between the backends: how their main loop runs, and where window events go.
class Driver {
 public:
  virtual ~Driver() = default;
  // Lets the backend work (its main loop, page commits, close requests) until `done` holds or a
  // few seconds have passed; answers whether it holds.
  virtual bool wait_until(const std::function<bool()>& done) = 0;
  // From now on every window event the backend reports goes to `handler` (none when empty).
  virtual void on_window_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler) = 0;
  // How many windows titled `title` the backend has built and not destroyed, listed or not.
  [[nodiscard]] virtual int built_windows(const std::string& title) = 0;
};

// What a case found wrong, one line each; none when it passed.
class Findings {
 public:
  void expect(bool ok, const std::string& what) {
    if (!ok) lines_.push_back(what);
  }
  void equal(const std::string& got, const std::string& want, const std::string& what) {
    if (got != want) lines_.push_back(what + ": got `" + got + "`, want `" + want + "`");
  }
  // An operation refused with exactly `want`.
  template <class T>
  void refused(const platform::Result<T>& got, const std::string& want, const std::string& what) {
    equal(got ? std::string("(accepted)") : got.message(), want, what);
  }
  template <class T>
  void accepted(const platform::Result<T>& got, const std::string& what) {
    if (!got) lines_.push_back(what + ": refused with `" + got.message() + "`");
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

struct Case {
  std::string name;
  std::function<void(platform::App&, Driver&, Findings&)> run;
};
// A case by its name in a test's report.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every case, in a fixed order.
[[nodiscard]] const std::vector<Case>& cases();

// The built-in pages the cases open; a backend that serves pages must have both.
inline constexpr const char* kFirstPage = "index.html";
inline constexpr const char* kSecondPage = "second.html";

}  // namespace backend_suite
