#pragma once
// The reachability probe started with the process, beside the toolkit's and the web engine's own
// start-up, so that the loader page's first probe_web_app finds its answer ready instead of
// waiting for the network. Only that first call can take it, and only while it is fresh; every
// later probe goes to the network.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace vemra {

class EarlyProbe {
 public:
  // How long after it ended the early answer still stands for the network's.
  static constexpr std::chrono::seconds kFreshFor{2};

  explicit EarlyProbe(const platform::Clocks& clocks = platform::system_clocks()) : clocks_(clocks) {}

  // Probes the web origin (blocks; run it on a worker), unless the answer was given up already.
  void run(platform::HttpClient& client);

  // The early answer, once: waits while the probe runs; nothing when it has not started (it never
  // will then), was taken already, or ended more than kFreshFor ago.
  [[nodiscard]] std::optional<commands::ProbeResult> take();

 private:
  enum class Phase { Queued, Running, Done, Gone };

  const platform::Clocks& clocks_;
  std::mutex mutex_;
  std::condition_variable ended_;
  Phase phase_ = Phase::Queued;
  commands::ProbeResult result_;
  std::chrono::steady_clock::time_point ended_at_;
};

// Registers an EarlyProbe with the application and starts it on the application's task runner.
[[nodiscard]] platform::Result<void> start_early_probe(platform::App& app);

}  // namespace vemra
