/*
 * Checks whether the web application answers: a HEAD request to "login" under the origin, without
 * following redirects, yields "offline" when no response comes, "trouble" for a 5xx status and
 * "ok" otherwise; to_json reports that status with the origin.
 */
#include <utility>

#include "commands.hpp"
#include "config.hpp"

namespace vemra::commands {

nlohmann::ordered_json to_json(const ProbeResult& result) {
  nlohmann::ordered_json j;
  j["status"] = result.status;
  j["origin"] = result.origin;
  return j;
}

ProbeResult probe(const platform::url::Url& origin, platform::HttpClient& client,
                  std::chrono::milliseconds timeout) {
  ProbeResult result{"offline", origin.href()};
  // A failed resolution leaves the result at "offline".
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
  // A redirect or a 4xx still counts as "ok": the server answered.
  result.status = response->status >= 500 ? "trouble" : "ok";
  return result;
}

ProbeResult probe_web_app(platform::HttpClient& client) { return probe(config::web_origin(), client); }

}  // namespace vemra::commands
