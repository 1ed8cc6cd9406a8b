/*
 * check() sends one HEAD request and maps its outcome to "ok", "trouble" or "offline".
 * start_early() runs that check once at start-up inside a shared EarlyProbe. The probe's phases
 * (Queued, Running, Done, Gone) let run() and take() meet in either order. If take() comes first,
 * run() finds Gone and skips the network; if run() is already under way, take() waits for it.
 */
#include "probe.hpp"

#include <memory>
#include <utility>

#include "web_origin.hpp"

namespace vemra::probe {

nlohmann::ordered_json to_json(const ProbeResult& result) {
  nlohmann::ordered_json j;
  j["status"] = result.status;
  j["origin"] = result.origin;
  return j;
}

ProbeResult check(const platform::url::Url& origin, platform::HttpClient& client,
                  std::chrono::milliseconds timeout) {
  ProbeResult result{"offline", origin.href()};
  const auto target = platform::url::parse("login", &origin);
  if (!target) return result;

  platform::HttpRequest request;
  request.method = "HEAD";
  request.url = target->href();
  request.timeout = timeout;
  request.follow_redirects = false;
  request.trust = platform::Trust::BuiltinRoots;
  // Every transport failure (lookup, connect, TLS, time-out) means no answer: "offline".
  const auto response = client.send(request);
  if (!response) return result;
  // A redirect is not followed and counts as "ok", like a 404 does; a 503 gives "trouble".
  result.status = response->status >= 500 ? "trouble" : "ok";
  return result;
}

ProbeResult web_app(platform::HttpClient& client) { return check(config::web_origin(), client); }

platform::Result<void> start_early(platform::App& app) {
  auto early = std::make_shared<EarlyProbe>();
  // Registration comes first, so a failure there leaves nothing spawned. A failed spawn is
  // dropped, the probe stays Queued, and take() then returns nothing without waiting.
  if (auto managed = app.manage(early); !managed) return managed;
  // The application outlives every task of its runner; the probe holds its own share.
  (void)app.tasks().spawn([&app, early] { early->run(*app.http_client()); });
  return {};
}

}  // namespace vemra::probe

namespace vemra {

void EarlyProbe::run(platform::HttpClient& client) {
  {
    std::lock_guard lock(mutex_);
    // Gone means take() has already given up, so the network is not touched.
    if (phase_ != Phase::Queued) return;
    phase_ = Phase::Running;
  }
  auto result = probe::web_app(client);
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    ended_at_ = clocks_.monotonic();
    phase_ = Phase::Done;
  }
  ended_.notify_all();
}

std::optional<probe::ProbeResult> EarlyProbe::take() {
  std::unique_lock lock(mutex_);
  // Bounded by the probe's own time-out.
  ended_.wait(lock, [this] { return phase_ != Phase::Running; });
  const bool ready = phase_ == Phase::Done;
  // Setting Gone makes every later take() return nothing, and makes a run() that has not started
  // yet skip its request.
  phase_ = Phase::Gone;
  // Example: the probe ended at 10 s on the monotonic clock. A take() at 11.5 s returns the
  // answer, while one at 12.5 s returns nothing; exactly 2 s still counts.
  if (!ready || clocks_.monotonic() - ended_at_ > kFreshFor) return std::nullopt;
  return std::move(result_);
}

}  // namespace vemra
