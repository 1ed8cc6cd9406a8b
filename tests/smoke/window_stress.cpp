// Windows made and closed on the main thread while worker threads look them up and ask them
// things, as the program's commands in flight do: every look-up, url() and query must answer (a
// value, or "Window unavailable" once the window is gone), no GLib critical or warning may be
// logged, and no window's native state may be released off the main thread (test builds abort
// the process there). Run under Xvfb by run_checked.sh beside it.
//
// Output lines start with "STRESS "; the last is "STRESS RESULT ok" or "STRESS RESULT failed".
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "pages.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/context.hpp"
#include "platform/gtk.hpp"
#include "platform/runtime.hpp"

namespace {

constexpr int kRounds = 300;
constexpr int kWorkers = 4;
constexpr const char* kMain = "main";
constexpr const char* kSecond = "second";
constexpr const char* kMainUrl = "vemra://localhost/index.html";
constexpr const char* kSecondUrl = "vemra://localhost/second.html";

std::atomic<int> glib_complaints{0};

// Counts our process's criticals and warnings, then logs them as GLib would.
GLogWriterOutput count_complaints(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) ++glib_complaints;
  return g_log_writer_default(level, fields, count, nullptr);
}

struct Stress {
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  int rounds = 0;  // main thread only

  std::atomic<long> main_queries{0};
  std::atomic<long> second_found{0};
  std::atomic<long> second_urls{0};
  std::atomic<long> second_queries{0};
  std::atomic<long> second_gone{0};

  std::mutex mutex;
  long faults = 0;
  std::vector<std::string> first_faults;

  void fault(std::string what) {
    std::lock_guard lock(mutex);
    if (++faults <= 10) first_faults.push_back(std::move(what));
  }
};

template <class T>
std::string text_of(const platform::Result<T>& answer) {
  if (!answer) return "error " + answer.message();
  if constexpr (std::is_same_v<T, std::string>) return *answer;
  return "a value";
}

bool gone(const platform::Error& error) { return error.message == platform::kWindowUnavailableText; }

// One worker: looks both windows up again and again, reads their addresses and, when asked to,
// queries them on the main thread. The last "second" it found is kept past that window's end, as
// a command in flight keeps its caller's window.
void ask(platform::App& app, Stress& stress, bool with_queries) {
  std::shared_ptr<platform::Window> held;
  while (!stress.stop.load()) {
    auto main = app.window(kMain);
    if (!main) {
      stress.fault("main not found");
      continue;
    }
    if (auto url = main->url(); !url || (*url != kMainUrl && *url != "about:blank")) {
      stress.fault("main url: " + text_of(url));
    }
    if (with_queries) {
      if (auto visible = main->is_visible(); visible && *visible) {
        ++stress.main_queries;
      } else {
        stress.fault("main is_visible: " + (visible ? std::string("false") : text_of(visible)));
      }
    }
    if (auto second = app.window(kSecond)) {
      ++stress.second_found;
      held = std::move(second);
    }
    if (!held) continue;
    if (auto url = held->url(); url) {
      if (*url != kSecondUrl && *url != "about:blank") stress.fault("second url: " + *url);
      ++stress.second_urls;
    } else if (gone(url.error())) {
      ++stress.second_gone;
      // Gone for good: a query must say so too.
      if (auto size = held->inner_size(); size || !gone(size.error())) stress.fault("gone second inner_size: " + text_of(size));
      held.reset();
      continue;
    } else {
      stress.fault("second url: " + text_of(url));
    }
    if (with_queries) {
      if (auto size = held->inner_size(); size) {
        ++stress.second_queries;
      } else if (!gone(size.error())) {
        stress.fault("second inner_size: " + text_of(size));
      }
    }
    (void)app.windows();
  }
}

void report_and_end(platform::App& app, Stress& stress) {
  for (auto& worker : stress.workers) worker.join();
  bool ok = true;
  auto line = [&ok](bool pass, const std::string& what) {
    std::printf("STRESS %s %s\n", pass ? "ok  " : "FAIL", what.c_str());
    ok = ok && pass;
  };
  line(stress.rounds == kRounds, std::to_string(stress.rounds) + " windows made and closed");
  {
    std::lock_guard lock(stress.mutex);
    std::string faults = std::to_string(stress.faults) + " unexpected answers";
    for (const auto& fault : stress.first_faults) faults += " [" + fault + "]";
    line(stress.faults == 0, faults);
  }
  // Each path must have been taken, or the run proved nothing.
  line(stress.main_queries > 0, std::to_string(stress.main_queries) + " queries of main answered");
  line(stress.second_found > 0, std::to_string(stress.second_found) + " look-ups found second");
  line(stress.second_urls > 0, std::to_string(stress.second_urls) + " addresses of second read");
  line(stress.second_queries > 0, std::to_string(stress.second_queries) + " queries of second answered");
  line(stress.second_gone > 0, std::to_string(stress.second_gone) + " answers from a second already gone");
  line(glib_complaints == 0, std::to_string(glib_complaints) + " GLib criticals or warnings");
  std::printf("STRESS RESULT %s\n", ok ? "ok" : "failed");
  std::fflush(stdout);
  // The last window's end ends the process.
  if (auto main = app.window(kMain)) (void)main->close();
}

// Main thread: one round makes "second" and has it closed at once or a little later, while its
// page is still loading or after it has committed.
void open_second(platform::App& app, Stress& stress) {
  platform::WindowConfig config;
  config.label = kSecond;
  config.page = "second.html";
  config.title = "Vemra stress second";
  config.size = {320, 200};
  if (auto made = app.create_window(std::move(config)); !made) {
    stress.fault("second not made: " + made.message());
    stress.stop = true;
    std::thread([&app, &stress] { report_and_end(app, stress); }).detach();
    return;
  }
  const std::chrono::milliseconds delay(10 * (stress.rounds % 4));
  (void)platform::runtime().after(delay, [&app] {
    if (auto second = app.window(kSecond)) (void)second->close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  g_log_set_writer_func(&count_complaints, nullptr, nullptr);

  platform::Context context = smoke::two_page_context("io.vemra.desktop.stress", "main");

  static Stress stress;
  platform::AppHandlers handlers;
  handlers.setup = [](platform::App& app) -> platform::Result<void> {
    platform::WindowConfig config;
    config.label = kMain;
    config.page = "index.html";
    config.title = "Vemra stress";
    config.size = {320, 200};
    return app.create_window(std::move(config));
  };
  handlers.on_run_event = [](platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    for (int i = 0; i < kWorkers; ++i) stress.workers.emplace_back(ask, std::ref(app), std::ref(stress), i % 2 == 1);
    open_second(app, stress);
  };
  handlers.on_window_event = [](platform::App& app, platform::Window& window, platform::WindowEvent& event) {
    if (window.label() != kSecond || event.kind != platform::WindowEvent::Kind::Destroyed) return;
    if (++stress.rounds < kRounds) {
      app.post_to_main([&app] { open_second(app, stress); });
      return;
    }
    // Workers may be waiting for the main thread: they are joined elsewhere.
    stress.stop = true;
    std::thread([&app] { report_and_end(app, stress); }).detach();
  };
  platform::gtk::run(std::move(handlers), std::move(context), argc, argv);
}
