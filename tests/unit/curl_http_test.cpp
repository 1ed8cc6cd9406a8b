/*
 * Exercises the libcurl-backed HTTP client through make_curl_client and the lower-level
 * curl_transfer. Most tests run against a local HttpsServer whose behaviour is picked by its
 * constructor's word list ("status", "echo", "redirect", "body", "stall", "headers", "truncated").
 * Each test builds a request with request_for, sends it, and checks both the returned result and
 * the HttpFailure kind written through the optional out-pointer. Tests that talk to the server
 * start with REQUIRE_TEST_CA. A separate test checks that the built-in root bundle holds the test
 * CA exactly when the build reports it does.
 */
#include "internal/curl_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "https_server.hpp"

namespace {

using platform::HttpFailure;
using platform::HttpRequest;
using platform::Trust;
using vemra::testing::HttpsServer;

// A missing file yields an empty string rather than an exception; the caller's ASSERT_FALSE on the
// result turns that into a failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every request gets a 5 s timeout so a misbehaving server cannot hang the suite; the tests that
// probe timing set their own.
HttpRequest request_for(std::string url, std::string method = "GET") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = std::chrono::milliseconds(5000);
  return r;
}

// Returns the first header whose name matches exactly, case included, or an empty string, so a
// test cannot tell a missing header from an empty one.
std::string header(const platform::HttpResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.headers) {
    if (n == name) return v;
  }
  return {};
}

TEST(BuiltinRoots, HoldSystemBundleAndTestCaExactlyWhenConfigured) {
  const auto roots = platform::builtin_roots_pem();
  ASSERT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----")) << "system bundle missing";
  std::string test_ca = read_file(VEMRA_SOURCE_DIR "/tests/ca/ca.crt");
  while (!test_ca.empty() && (test_ca.back() == '\n' || test_ca.back() == '\r')) test_ca.pop_back();
  ASSERT_FALSE(test_ca.empty());
  // The comparison is symmetric: it fails both when the CA is configured but absent from the
  // bundle and when it is present without being configured.
  EXPECT_EQ(roots.find(test_ca) != std::string_view::npos, platform::builtin_roots_include_extra_ca());
}

TEST(CurlHttp, NoServerMeansConnectFailure) {
  auto client = platform::make_curl_client();
  HttpFailure failure = HttpFailure::None;
  auto port = vemra::testing::unused_port();
  auto response = client->send(request_for("https://127.0.0.2:" + std::to_string(port) + "/"), &failure);
  ASSERT_FALSE(response);
  EXPECT_EQ(failure, HttpFailure::Connect);
}

TEST(CurlHttp, RefusesRequestsItMustNotSend) {
  const auto port = std::to_string(vemra::testing::unused_port());
  struct Case {
    const char* name;
    HttpRequest request;
  };
  // Builds an otherwise valid https request with one extra header, so only the header under test
  // can make the request invalid.
  auto with_header = [&](std::string name, std::string value) {
    auto r = request_for("https://127.0.0.2:" + port + "/");
    r.headers.emplace_back(std::move(name), std::move(value));
    return r;
  };
  const std::vector<Case> cases = {
      // Refused before connecting, so not a Connect failure against the closed port.
      {"plain http", request_for("http://127.0.0.2:" + port + "/")},
      {"file scheme", request_for("file:///etc/hostname")},
      {"unknown method", request_for("https://127.0.0.2:" + port + "/", "DELETE")},
      {"line break in value", with_header("X-A", "1\r\nX-Injected: 2")},
      {"line break in name", with_header("X-A\nX-B", "1")},
      {"colon in name", with_header("X-A: 1", "2")},
  };
  auto client = platform::make_curl_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFailure failure = HttpFailure::None;
    auto response = client->send(c.request, &failure);
    EXPECT_FALSE(response);
    EXPECT_EQ(failure, HttpFailure::Other);
  }
}

TEST(CurlHttp, TrustDecidesWhetherTheTestCaIsAccepted) {
  REQUIRE_TEST_CA();
  HttpsServer server({"status", "204"});
  auto client = platform::make_curl_client();
  auto request = request_for(server.origin() + "/");

  // With BuiltinRoots the server's certificate is accepted, and its 204 comes back as a successful
  // response, not a failure.
  request.trust = Trust::BuiltinRoots;
  auto accepted = client->send(request);
  ASSERT_TRUE(accepted) << accepted.message();
  EXPECT_EQ(accepted->status, 204);

  // The system store does not know the test CA.
  request.trust = Trust::System;
  // A Tls failure kind tells a certificate rejection apart from a connection that never opened.
  HttpFailure failure = HttpFailure::None;
  auto refused = client->send(request, &failure);
  EXPECT_FALSE(refused);
  EXPECT_EQ(failure, HttpFailure::Tls);
}

TEST(CurlHttp, SendsMethodBodyAndNoUserAgent) {
  REQUIRE_TEST_CA();
  // The "echo" server answers 200 with a JSON description of what it received: method, path,
  // User-Agent, Content-Type and body.
  HttpsServer server({"echo"});
  auto client = platform::make_curl_client();
  struct Case {
    std::string method;
    std::string body;
    nlohmann::json content_type;
  };
  // The POST case expects the form content type even though the request names none; the GET case
  // expects no Content-Type at all (null).
  const std::vector<Case> cases = {
      {"GET", "", nullptr},
      {"POST", "a=1&b=x%20y", "application/x-www-form-urlencoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto request = request_for(server.origin() + "/path?q=1", c.method);
    request.body = c.body;
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.message();
    ASSERT_EQ(response->status, 200);
    auto seen = nlohmann::json::parse(response->body);
    EXPECT_EQ(seen["method"], c.method);
    EXPECT_EQ(seen["path"], "/path?q=1");
    // is_null requires the User-Agent to be absent from what the server saw, not merely empty.
    EXPECT_TRUE(seen["user_agent"].is_null()) << seen["user_agent"];
    EXPECT_EQ(seen["content_type"], c.content_type);
    EXPECT_EQ(seen["body"], c.body);
    EXPECT_EQ(header(*response, "Content-Type"), "application/json");
  }

  // HEAD must return the headers, with Content-Length present, and an empty body.
  auto head = client->send(request_for(server.origin() + "/", "HEAD"));
  ASSERT_TRUE(head) << head.message();
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_FALSE(header(*head, "Content-Length").empty());
}

TEST(CurlHttp, FollowsRedirectsOnlyWhenAsked) {
  REQUIRE_TEST_CA();
  HttpsServer server({"redirect"});
  auto client = platform::make_curl_client();
  auto request = request_for(server.origin() + "/start");

  // Without follow_redirects the 302 itself is the result, with its relative Location left as
  // sent.
  auto kept = client->send(request);
  ASSERT_TRUE(kept) << kept.message();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(header(*kept, "Location"), "/elsewhere");

  request.follow_redirects = true;
  auto followed = client->send(request);
  ASSERT_TRUE(followed) << followed.message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // Only the final response's headers may remain once the redirect is followed.
  EXPECT_TRUE(header(*followed, "Location").empty()) << "headers of the redirect leaked into the final response";
}

TEST(CurlHttp, BodyIsCapped) {
  REQUIRE_TEST_CA();
  HttpsServer server({"body", "100000"});
  auto client = platform::make_curl_client();
  struct Case {
    std::size_t max_body;
    bool fits;
  };
  // The server sends exactly 100000 bytes. A cap of 100000 fits, so the limit is inclusive. A cap
  // of 99999 is one byte short and gives TooLarge, and a cap of 0 allows no body at all.
  const std::vector<Case> cases = {{100000, true}, {99999, false}, {10, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_body);
    auto request = request_for(server.origin() + "/");
    request.max_body = c.max_body;
    HttpFailure failure = HttpFailure::None;
    auto response = client->send(request, &failure);
    if (c.fits) {
      ASSERT_TRUE(response) << response.message();
      EXPECT_EQ(response->body.size(), 100000u);
      EXPECT_EQ(failure, HttpFailure::None);
    } else {
      EXPECT_FALSE(response);
      EXPECT_EQ(failure, HttpFailure::TooLarge);
    }
  }
}

// A body consumer that throws mid-transfer: the exception stops at the callback, curl aborts the
// transfer, and the caller gets a failed result; the same server then answers a whole transfer.
TEST(CurlHttp, ThrowingBodySinkEndsAsAFailedTransfer) {
  REQUIRE_TEST_CA();
  HttpsServer server({"body", "100000"});
  struct Case {
    const char* name;
    std::size_t throw_after;  // bytes taken before the throw
  };
  const std::vector<Case> cases = {{"first chunk", 0}, {"later chunk", 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t taken = 0;
    bool threw = false;
    // The sink records that it has thrown, so any chunk delivered after the throw trips the first
    // expectation.
    const platform::BodyChunkSink sink = [&](std::string_view chunk) {
      EXPECT_FALSE(threw) << "a chunk arrived after the one that threw";
      // With throw_after 0 the first chunk throws. With 20000 the sink takes whole chunks until at
      // least 20000 bytes have passed, so taken ends at 20000 or more, as checked below.
      if (taken >= c.throw_after) {
        threw = true;
        throw std::runtime_error("secret detail");
      }
      taken += chunk.size();
    };
    HttpFailure failure = HttpFailure::None;
    auto response = platform::curl_transfer(request_for(server.origin() + "/"), sink, &failure);
    ASSERT_FALSE(response);
    // The message is a fixed text, so the exception's own text ("secret detail") never reaches the
    // caller.
    EXPECT_EQ(response.message(), "The response could not be read");
    EXPECT_EQ(failure, HttpFailure::Other);
    EXPECT_TRUE(threw);
    EXPECT_GE(taken, c.throw_after);
  }
  std::string whole;
  auto response = platform::curl_transfer(
      request_for(server.origin() + "/"), [&](std::string_view chunk) { whole.append(chunk); }, nullptr);
  ASSERT_TRUE(response) << response.message();
  EXPECT_EQ(whole.size(), 100000u);
  // With a sink, the body goes only to the sink, and the response's body stays empty.
  EXPECT_TRUE(response->body.empty()) << "a consumer's body is not collected as well";
}

TEST(CurlHttp, SilentServerTimesOut) {
  REQUIRE_TEST_CA();
  HttpsServer server({"stall"});
  auto client = platform::make_curl_client();
  auto request = request_for(server.origin() + "/");
  request.timeout = std::chrono::milliseconds(400);
  HttpFailure failure = HttpFailure::None;
  const auto start = std::chrono::steady_clock::now();
  auto response = client->send(request, &failure);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(response);
  EXPECT_EQ(failure, HttpFailure::Timeout);
  // The lower bound, 50 ms under the 400 ms timeout, shows the request did not give up early. The
  // upper bound shows the request's own timeout was enforced, well before the 5 s default.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// The headers arrived and the body did not: a success status is a failure of its own kind (the
// server answered), any other status is the answer.
TEST(CurlHttp, BodyThatDoesNotArriveAfterTheHeaders) {
  REQUIRE_TEST_CA();
  struct Case {
    std::vector<std::string> server;
    bool ok;
    long status;
  };
  // The two rows that begin with a success status must end as BodyIncomplete. The 500 row is
  // returned as a normal response with an empty body.
  const std::vector<Case> cases = {
      {{"headers", "200"}, false, 0},
      {{"truncated", "50"}, false, 0},
      {{"headers", "500"}, true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server[0] + " " + c.server[1]);
    // A fresh server per case, since its behaviour is fixed when it is constructed.
    HttpsServer server(c.server);
    auto client = platform::make_curl_client();
    auto request = request_for(server.origin() + "/");
    // Long enough for the handshake on a loaded machine: the time-out must strike after the headers.
    request.timeout = std::chrono::milliseconds(4000);
    HttpFailure failure = HttpFailure::None;
    auto response = client->send(request, &failure);
    // ok() is asserted first, so response-> is read only when a response exists.
    ASSERT_EQ(response.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body, "");
    } else {
      EXPECT_EQ(failure, HttpFailure::BodyIncomplete);
    }
  }
}

}  // namespace
