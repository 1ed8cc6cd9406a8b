#pragma once
// Reachability of the web application, and the probe started with the process, beside the
// toolkit's and the web engine's own start-up, so that the loader page's first probe_web_app finds
// its answer ready instead of waiting for the network. Only that first call can take it, and only
// while it is fresh; every later probe goes to the network.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace vemra::probe {

// The probe's answer: status "ok", "trouble" or "offline"; origin as text, ending in "/".
struct ProbeResult {
  std::string status;
  std::string origin;
};

// {"status":…,"origin":…}
[[nodiscard]] nlohmann::ordered_json to_json(const ProbeResult& result);

// HEAD <origin>login, no redirects, built-in roots. No answer at all is "offline", a status of 500
// or more "trouble", anything else "ok". Blocks; run it on a worker.
inline constexpr std::chrono::milliseconds kTimeout{8000};
[[nodiscard]] ProbeResult check(const platform::url::Url& origin, platform::HttpClient& client,
                                std::chrono::milliseconds timeout = kTimeout);
// check() against the built-in web origin.
[[nodiscard]] ProbeResult web_app(platform::HttpClient& client);

// Registers an EarlyProbe with the application and starts it on the application's task runner.
[[nodiscard]] platform::Result<void> start_early(platform::App& app);

}  // namespace vemra::probe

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
  [[nodiscard]] std::optional<probe::ProbeResult> take();

 private:
  enum class Phase { Queued, Running, Done, Gone };

  const platform::Clocks& clocks_;
  std::mutex mutex_;
  std::condition_variable ended_;
  Phase phase_ = Phase::Queued;
  probe::ProbeResult result_;
  std::chrono::steady_clock::time_point ended_at_;
};

}  // namespace vemra
