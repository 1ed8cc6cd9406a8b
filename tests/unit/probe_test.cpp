#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "config.hpp"
#include "https_server.hpp"
#include "platform/curl_http.hpp"

namespace {

using vemra::commands::ProbeResult;
using vemra::testing::HttpsServer;

platform::url::Url origin_of(const std::string& text) {
  auto url = vemra::config::normalized_origin(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(platform::url::Url{});
}

// Records the request and answers with a fixed status, or fails when `status` is empty.
class ScriptedClient : public platform::HttpClient {
 public:
  explicit ScriptedClient(std::optional<long> status, platform::HttpFailure kind = platform::HttpFailure::Connect)
      : status_(status), kind_(kind) {}
  platform::Result<platform::HttpResponse> send(const platform::HttpRequest& request,
                                                platform::HttpFailure* failure) override {
    requests.push_back(request);
    if (!status_) {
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
    const auto result = vemra::commands::probe(origin, client);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.origin, "https://example.test:8443/");
  }
}

TEST(Probe, SendsOneHeadForLoginWithoutRedirectsOnBuiltinRoots) {
  ScriptedClient client(200);
  const auto result = vemra::commands::probe_web_app(client);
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

TEST(Probe, AnswerIsCompactJsonStatusFirst) {
  const ProbeResult result{"ok", "https://127.0.0.2:47443/"};
  EXPECT_EQ(vemra::commands::to_json(result).dump(), R"({"status":"ok","origin":"https://127.0.0.2:47443/"})");
}

TEST(Probe, NothingListeningIsOffline) {
  const auto origin = origin_of("https://127.0.0.2:" + std::to_string(vemra::testing::unused_port()));
  auto client = platform::make_curl_client();
  const auto result = vemra::commands::probe(origin, *client, std::chrono::milliseconds(2000));
  EXPECT_EQ(result.status, "offline");
  EXPECT_EQ(result.origin, origin.href());
}

TEST(Probe, AgainstLoopbackServer) {
  if (!platform::builtin_roots_include_extra_ca()) {
    GTEST_SKIP() << "this build's built-in roots hold no test CA (VEMRA_EXTRA_CA_FILE empty)";
  }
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
    const auto result = vemra::commands::probe(origin, *client,
                                               stall ? std::chrono::milliseconds(2000) : vemra::commands::kProbeTimeout);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(vemra::commands::to_json(result).dump(),
              R"({"status":")" + std::string(c.expected) + R"(","origin":")" + server.origin() + R"(/"})");
  }
}

}  // namespace
