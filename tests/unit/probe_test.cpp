/*
 * Tests the probe that checks whether the web app can be reached. An HTTP status or transport
 * failure maps to ok, trouble or offline, and the request sent is fixed. Other tests cover the
 * compact JSON answer, real TLS calls against loopback, and the early probe started at setup,
 * which only the first caller may take, and only while fresh. ScriptedClient records requests and
 * fakes answers, while FakeApp and ScriptedHttp drive the start-up path through the real command
 * dispatch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "probe.hpp"
#include "fake_app.hpp"
#include "startup.hpp"
#include "scripted_http.hpp"
#include "web_origin.hpp"
#include "https_server.hpp"
#include "scratch_dir.hpp"
#include "internal/curl_http.hpp"

namespace {

using vemra::probe::ProbeResult;
using vemra::testing::HttpsServer;

// On failure it records a test failure and returns an empty Url, so the calling test can go on and
// report more.
platform::url::Url origin_of(const std::string& text) {
  auto url = vemra::config::normalized_origin(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(platform::url::Url{});
}

// Records the request and answers with a fixed status, or fails when `status` is empty.
class ScriptedClient : public platform::HttpClient {
 public:
  // A status of nullopt makes every send fail with `kind` instead of giving a response.
  explicit ScriptedClient(std::optional<long> status, platform::HttpFailure kind = platform::HttpFailure::Connect)
      : status_(status), kind_(kind) {}
  platform::Result<platform::HttpResponse> send(const platform::HttpRequest& request,
                                                platform::HttpFailure* failure) override {
    requests.push_back(request);
    if (!status_) {
      // The failure pointer may be null, and it is only written when given.
      if (failure) *failure = kind_;
      return platform::Error{"no answer"};
    }
    return platform::HttpResponse{*status_, {}, {}};
  }
  std::vector<platform::HttpRequest> requests;

 private:
  std::optional<long> status_;
  platform::HttpFailure kind_;
};

// Any answered status below 500 is "ok", redirects and 404 included, because the server did
// answer. Statuses 500 to 599 are "trouble", and every transport failure is "offline". The
// reported origin is the normalised one, with a trailing slash.
TEST(Probe, ClassifiesOutcomes) {
  struct Case {
    std::optional<long> status;
    platform::HttpFailure failure;
    const char* expected;
  };
  using F = platform::HttpFailure;
  const std::vector<Case> cases = {
      {200, F::None, "ok"},          {204, F::None, "ok"},           {301, F::None, "ok"},
      {404, F::None, "ok"},          {499, F::None, "ok"},           {500, F::None, "trouble"},
      {503, F::None, "trouble"},     {599, F::None, "trouble"},      {std::nullopt, F::Connect, "offline"},
      {std::nullopt, F::Timeout, "offline"}, {std::nullopt, F::Tls, "offline"}, {std::nullopt, F::Other, "offline"},
  };
  const auto origin = origin_of("https://example.test:8443");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status.value_or(-1) << " " << static_cast<int>(c.failure));
    ScriptedClient client(c.status, c.failure);
    const auto result = vemra::probe::check(origin, client);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.origin, "https://example.test:8443/");
  }
}

// web_app sends one HEAD request to the configured origin plus "login". The origin ends in '/', so
// the two join without a doubled slash. The request has an 8-second limit, does not follow
// redirects, and trusts only the built-in root certificates.
TEST(Probe, SendsOneHeadForLoginWithoutRedirectsOnBuiltinRoots) {
  ScriptedClient client(200);
  const auto result = vemra::probe::web_app(client);
  const auto origin = vemra::config::web_origin().href();
  EXPECT_EQ(result.origin, origin);
  ASSERT_FALSE(origin.empty());
  EXPECT_EQ(origin.back(), '/');
  ASSERT_EQ(client.requests.size(), 1u);
  const auto& request = client.requests[0];
  EXPECT_EQ(request.method, "HEAD");
  EXPECT_EQ(request.url, origin + "login");
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(8000));
  EXPECT_FALSE(request.follow_redirects);
  EXPECT_EQ(request.trust, platform::Trust::BuiltinRoots);
}

// The answer is compared as exact text, so key order matters: status first, then origin.
TEST(Probe, AnswerIsCompactJsonStatusFirst) {
  const ProbeResult result{"ok", "https://127.0.0.2:47443/"};
  EXPECT_EQ(vemra::probe::to_json(result).dump(), R"({"status":"ok","origin":"https://127.0.0.2:47443/"})");
}

// A port with nothing listening makes the connect fail; the 2-second limit bounds the test if it
// does not fail quickly.
TEST(Probe, NothingListeningIsOffline) {
  const auto origin = origin_of("https://127.0.0.2:" + std::to_string(vemra::testing::unused_port()));
  auto client = platform::make_curl_client();
  const auto result = vemra::probe::check(origin, *client, std::chrono::milliseconds(2000));
  EXPECT_EQ(result.status, "offline");
  EXPECT_EQ(result.origin, origin.href());
}

// Real TLS against a local server signed by the test CA. A redirect is "ok" because it is not
// followed, and a stall must run into the time-out and read "offline". The answer's origin is the
// server's origin with a trailing slash.
TEST(Probe, AgainstLoopbackServer) {
  REQUIRE_TEST_CA();
  struct Case {
    std::vector<std::string> mode;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"status", "200"}, "ok"},      {{"status", "404"}, "ok"},      {{"redirect"}, "ok"},
      {{"status", "503"}, "trouble"}, {{"status", "500"}, "trouble"}, {{"stall"}, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode[0] + (c.mode.size() > 1 ? " " + c.mode[1] : ""));
    HttpsServer server(c.mode);
    const auto origin = origin_of(server.origin());
    auto client = platform::make_curl_client();
    // The program's own time-out leaves room for a TLS handshake on a loaded machine or under a
    // sanitizer; only the stall, which must run out, gets a short one.
    const bool stall = c.mode[0] == "stall";
    const auto result = vemra::probe::check(origin, *client,
                                            stall ? std::chrono::milliseconds(2000) : vemra::probe::kTimeout);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(vemra::probe::to_json(result).dump(),
              R"({"status":")" + std::string(c.expected) + R"(","origin":")" + server.origin() + R"(/"})");
  }
}

// The probe started with the process answers the first call only, and only while fresh.
TEST(EarlyProbe, AnswersTheFirstCallWhileFresh) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool run_first;                      // the early probe ran before the first call
    std::chrono::milliseconds age;       // how long after it ended the first call comes
    bool first_gets_it;
  };
  const Case cases[] = {
      {"ready and fresh", true, 0ms, true},
      {"ready, at the limit", true, vemra::EarlyProbe::kFreshFor, true},
      {"ready but stale", true, vemra::EarlyProbe::kFreshFor + 1ms, false},
      {"never started", false, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClocks clocks;
    vemra::EarlyProbe early(clocks);
    ScriptedClient client(503);
    if (c.run_first) early.run(client);
    clocks.advance(c.age);
    const auto first = early.take();
    ASSERT_EQ(first.has_value(), c.first_gets_it);
    if (first) {
      EXPECT_EQ(first->status, "trouble");
      EXPECT_EQ(first->origin, vemra::config::web_origin().href());
    }
    EXPECT_FALSE(early.take().has_value()) << "only the first call can take it";
    early.run(client);  // too late: a probe given up is not sent
    // One request if the probe ran first and none otherwise, which shows the late run was skipped.
    EXPECT_EQ(client.requests.size(), c.run_first ? 1u : 0u);
  }
}

// A take made while the probe is on the network blocks until the probe ends, and it gets that
// answer instead of sending a second request. The handler signals that it has arrived, then holds
// the probe until release is set.
TEST(EarlyProbe, AFirstCallDuringTheProbeWaitsForItsAnswer) {
  fake::ScriptedHttp http;
  std::promise<void> arrived, release;
  auto released = release.get_future().share();
  http.on(vemra::config::web_origin().href() + "login",
          [&](const platform::HttpRequest&, platform::HttpFailure*) -> platform::Result<platform::HttpResponse> {
            arrived.set_value();
            released.wait();
            return platform::HttpResponse{200, {}, {}};
          });
  vemra::EarlyProbe early;
  auto client = http.client();
  std::thread runner([&] { early.run(*client); });
  arrived.get_future().wait();  // the probe is on the network now
  // take runs on its own thread because it may block until the held probe returns.
  auto taken = std::async(std::launch::async, [&] { return early.take(); });
  release.set_value();
  const auto answer = taken.get();
  runner.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, "ok");
  EXPECT_EQ(http.requests().size(), 1u);
}

// Set up as at start-up: the loader's first probe_web_app takes the probe that setup started; the
// next goes to the network.
TEST(EarlyProbe, SetupStartsItAndTheFirstCommandTakesIt) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  fake::ScriptedHttp http;
  const std::string login = vemra::config::web_origin().href() + "login";
  http.on(login, fake::ScriptedHttp::respond(200, ""));
  app.set_http_factory([&http] { return http.client(); });
  ASSERT_TRUE(vemra::setup(app).ok());
  app.background_tasks().run_pending();
  EXPECT_EQ(http.count(login), 1u) << "the probe ran at start";

  // Invokes the command, then runs any background work it queued, so the answer exists before
  // returning. "<no answer>" makes a missing answer fail the comparison.
  const auto call = [&] {
    std::optional<platform::Answer> got;
    platform::Invoke invoke{"probe_web_app", {}, "main", platform::Responder([&](platform::Answer a) { got = a; })};
    EXPECT_TRUE(vemra::commands::invoke(app, invoke));
    app.background_tasks().run_pending();
    return got.value_or(platform::Answer{false, "<no answer>"});
  };
  const std::string ok = R"({"status":"ok","origin":")" + vemra::config::web_origin().href() + R"("})";
  EXPECT_EQ(call().json, ok);
  EXPECT_EQ(http.count(login), 1u) << "the first call took the early answer";
  EXPECT_EQ(call().json, ok);
  EXPECT_EQ(http.count(login), 2u) << "a later call probes again";
}

}  // namespace
