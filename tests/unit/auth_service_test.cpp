// The sign-in service over the fake platform: begin and its authorize URL, callbacks end to end
// over a scripted token endpoint and key set signed with RSA keys made here, the generation check,
// sign-out against a completion in flight, a broken session lock, and the sign-in commands.
#include "auth/service.hpp"
#include "auth/validate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <variant>

#include "commands.hpp"
#include "web_origin.hpp"
#include "platform/args.hpp"
#include "sign_in_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using vemra::auth::AuthService;
using vemra::auth::DesktopTokens;
using vemra::auth::IdentityProvider;
using vemra::auth::PendingLogin;
using Respond = fake::ScriptedHttp;
namespace auth = vemra::auth;
namespace credentials = vemra::auth::credentials;

using Completion = platform::Result<std::optional<DesktopTokens>>;

// What a completion is expected to give: tokens, an error text, or nothing.
struct Tokens {};
// A completion that succeeds with no tokens: the link did not answer the current sign-in.
struct Ignored {};
using Expected = std::variant<Tokens, std::string, Ignored>;

// Failure is tested first, because the optional inside is read only for a successful result.
std::string describe(const Completion& got) {
  if (!got) return "error: " + got.message();
  if (!got.value()) return "ignored";
  return "tokens";
}

// Tokens requires ok with a value. A string requires failure with exactly that text. Ignored
// requires ok with an empty optional.
void expect_outcome(const Completion& got, const Expected& expected) {
  if (std::holds_alternative<Tokens>(expected)) {
    ASSERT_TRUE(got.ok() && got.value()) << describe(got);
  } else if (const auto* text = std::get_if<std::string>(&expected)) {
    ASSERT_FALSE(got.ok()) << describe(got);
    EXPECT_EQ(got.message(), *text);
  } else {
    ASSERT_TRUE(got.ok() && !got.value()) << describe(got);
  }
}

// A handler that answers only once the test lets it, so a completion can be held inside its
// token request while the test does something else.
class HeldBack {
 public:
  explicit HeldBack(Respond::Handler answer) : answer_(std::move(answer)) {}
  // The handler signals arrival, blocks until release(), then answers as answer_ would. It
  // captures this, so the HeldBack must outlive every request routed to it.
  Respond::Handler handler() {
    return [this](const platform::HttpRequest& r, platform::HttpFailure* f) {
      // A promise can be set only once, so each HeldBack serves one request.
      arrived_.set_value();
      release_future_.wait();
      return answer_(r, f);
    };
  }
  void wait_arrived() { arrived_future_.wait(); }
  void release() { release_.set_value(); }

 private:
  Respond::Handler answer_;
  // These are declared before the futures below, so they are constructed first and get_future() in
  // the initialisers sees live promises.
  std::promise<void> arrived_, release_;
  std::shared_future<void> arrived_future_ = arrived_.get_future().share();
  // Shared futures let the handler's thread and the test's thread each wait without consuming the
  // state.
  std::shared_future<void> release_future_ = release_.get_future().share();
};

// The sign-in fixture supplies app, service, http, clocks, config and helpers such as begin,
// pending and marker.
class AuthServiceTest : public vemra::testing::SignInTest {};

// ---------------------------------------------------------------------------------------------
// begin

TEST_F(AuthServiceTest, BeginStoresThePendingSignInAndOpensTheAuthorizeUrl) {
  struct Case {
    IdentityProvider provider;
    std::string provider_name;
  };
  // Both providers run on one service. The second begin replaces the first, and its record is the
  // one read back.
  for (const auto& c : {Case{IdentityProvider::Google, "Google"}, Case{IdentityProvider::Apple, "SignInWithApple"}}) {
    SCOPED_TRACE(c.provider_name);
    // Only the count is recorded, so each iteration must add exactly one opened URL.
    const std::size_t opened_before = app.opened_urls().size();
    ASSERT_TRUE(service->begin(app, c.provider).ok());
    const auto login = pending();
    ASSERT_TRUE(login.has_value());
    // created_at is the clock's time at begin, in whole seconds.
    EXPECT_EQ(login->created_at, static_cast<std::uint64_t>(now()));
    // state, nonce and verifier are each 43-character random values and differ from one another.
    for (const auto* value : {&login->state, &login->nonce, &login->verifier}) EXPECT_EQ(value->size(), 43u);
    EXPECT_NE(login->state, login->nonce);
    EXPECT_NE(login->nonce, login->verifier);
    // A successful begin leaves no marker. BeginFailures shows that a failed begin leaves one.
    EXPECT_FALSE(fs::exists(marker()));

    const auto opened = app.opened_urls();
    ASSERT_EQ(opened.size(), opened_before + 1);
    const auto url = platform::url::parse(opened.back());
    ASSERT_TRUE(url.has_value());
    // Only origin and path are compared here; the query is checked pair by pair below.
    EXPECT_EQ(url->origin() + url->pathname(), config.domain + "/oauth2/authorize");
    const platform::url::FormEntries expected = {
        {"client_id", config.client_id},
        {"response_type", "code"},
        {"identity_provider", c.provider_name},
        {"redirect_uri", "vemra-desktop://auth/callback"},
        {"scope", "openid email profile"},
        {"state", login->state},
        {"nonce", login->nonce},
        {"code_challenge_method", "S256"},
        {"code_challenge", auth::pkce_challenge(login->verifier)},
    };
    // form_parse decodes the query, so this compares decoded values in order. The exact escaping
    // is covered by the protocol tests.
    EXPECT_EQ(platform::url::form_parse(url->query.value_or("")), expected);
  }
  // begin sends no network request.
  EXPECT_TRUE(http.requests().empty());
}

// A locked store gives the same text as a refused write. When the browser fails and the cleanup
// removal also fails, the removal's text is reported instead of the browser's.
TEST_F(AuthServiceTest, BeginFailures) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeApp&)> fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"browser cannot be opened", [](auto& a) { a.fail_open_external("no browser"); }, std::string(auth::kBrowserFailed)},
      {"browser fails and the removal fails",
       [](auto& a) {
         a.fail_open_external("no browser");
         a.secrets().fail_removes("denied");
       },
       std::string(credentials::kRemoveFailed)},
      {"store refuses the write", [](auto& a) { a.secrets().fail_writes("disk full"); }, std::string(credentials::kSaveFailed)},
      {"store locked", [](auto& a) { a.secrets().set_locked(true); }, std::string(credentials::kSaveFailed)},
      {"no store at all", [](auto& a) { a.fail_secret_store("no D-Bus"); }, std::string(credentials::kStoreUnavailable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing storage and building a new FakeApp gives each case no marker and an empty store.
    // The service is rebuilt so it reaches this app's store.
    fs::remove_all(storage);
    fake::FakeApp fresh(scratch.path());
    service = std::make_shared<AuthService>([&fresh] { return fresh.secret_store(); }, http.client(), clocks);
    // The fault goes in after the service is built and before begin, so only begin's own store and
    // browser calls see it.
    c.fault(fresh);
    auto begun = service->begin(fresh, IdentityProvider::Google);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.message(), c.error);
    // No case records an opened URL, including the case where the browser open itself fails.
    EXPECT_TRUE(fresh.opened_urls().empty());
    // Whatever the store holds now, the marker makes it read as absent.
    EXPECT_TRUE(fs::exists(marker()));
    // The faults are cleared so the read below can reach the store.
    fresh.secrets().set_locked(false);
    fresh.fail_secret_store(std::nullopt);
    // A separate Credentials reader, with the same service name and codec, finds no pending
    // sign-in whatever the store kept.
    auto read = credentials::Credentials(service_name(), [&fresh] { return fresh.secret_store(); })
                    .read(auth::kPendingAccount, auth::pending_login_codec());
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// complete, end to end

TEST_F(AuthServiceTest, CallbackTable) {
  using Setup = std::function<void(AuthServiceTest&, const PendingLogin&)>;
  // Scripts a token endpoint that returns `id_token_of(login)` and publishes key A.
  const auto signed_token = [](std::function<std::string(AuthServiceTest&, const PendingLogin&)> id_token_of) -> Setup {
    // Scripts the token endpoint with an ID token built for this login, and the key endpoint with
    // the fixture's published keys.
    return [id_token_of](AuthServiceTest& t, const PendingLogin& login) {
      t.script_token(Respond::respond(200, token_body(id_token_of(t, login))));
      t.script_keys(Respond::respond(200, t.published_keys()));
    };
  };
  // Takes the fixture's good claims for the login's nonce, overwrites one claim, and signs with
  // key A under the default header.
  const auto with_claim = [&](std::string key, Json value) {
    return signed_token([key, value](AuthServiceTest& t, const PendingLogin& login) {
      auto c = t.claims(login.nonce);
      c[key] = value;
      return vemra::testing::rs256_token(header(), c, key_a());
    });
  };

  // keys_fetched records whether validation got as far as fetching the key set.
  struct Case {
    std::string name;
    Setup setup;
    Expected expected;
    bool keys_fetched;
  };
  // Signature, audience, issuer and expiry failures share this one text.
  const std::string not_verified(auth::kTokenNotVerified);
  // The rows follow the order of failure. Connect and time-out failures give kCouldNotConnect. Any
  // non-200 status, a redirect included, gives kNotAccepted. Unreadable bodies give
  // kInvalidResponse. Faults in the token's form, algorithm or kid fail before any key fetch. Key
  // set faults come next, then claim checks, then the refresh-token check.
  const std::vector<Case> cases = {
      {"good tokens", [](auto& t, auto& login) { t.script_good(login); }, Tokens{}, true},
      {"extra members in the token response",
       [](auto& t, auto& login) {
         auto body = Json::parse(token_body(t.id_token(login.nonce)));
         // Adds a member whose value is a nested object. The reader skips it, and the exchange
         // still succeeds.
         body["scope"] = Json{{"nested", Json::array({1, 2})}};
         t.script_token(Respond::respond(200, body.dump()));
         t.script_keys(Respond::respond(200, t.published_keys()));
       },
       Tokens{}, true},
      {"no connection", [](auto& t, auto&) { t.script_token(Respond::fail(platform::HttpFailure::Connect)); },
       std::string(auth::kCouldNotConnect), false},
      {"time-out before the response", [](auto& t, auto&) { t.script_token(Respond::fail(platform::HttpFailure::Timeout)); },
       std::string(auth::kCouldNotConnect), false},
      {"token endpoint 500", [](auto& t, auto&) { t.script_token(Respond::respond(500, "{}")); },
       std::string(auth::kNotAccepted), false},
      {"token endpoint 400", [](auto& t, auto&) { t.script_token(Respond::respond(400, R"({"error":"invalid_grant"})")); },
       std::string(auth::kNotAccepted), false},
      {"token endpoint redirects",
       [](auto& t, auto&) { t.script_token(Respond::respond(302, "", {{"Location", "https://elsewhere.invalid/"}})); },
       std::string(auth::kNotAccepted), false},
      {"body not JSON", [](auto& t, auto&) { t.script_token(Respond::respond(200, "<html>")); },
       std::string(auth::kInvalidResponse), false},
      {"body too large", [](auto& t, auto&) { t.script_token(Respond::fail(platform::HttpFailure::TooLarge)); },
       std::string(auth::kInvalidResponse), false},
      {"body stalled or cut after the headers",
       [](auto& t, auto&) { t.script_token(Respond::fail(platform::HttpFailure::BodyIncomplete)); },
       std::string(auth::kInvalidResponse), false},
      {"no access token",
       [](auto& t, auto& login) {
         auto body = Json::parse(token_body(t.id_token(login.nonce)));
         // No key set is scripted, because the reader fails before any key fetch.
         body.erase("access_token");
         t.script_token(Respond::respond(200, body.dump()));
       },
       std::string(auth::kInvalidResponse), false},
      {"ID token not compact", [](auto& t, auto&) { t.script_token(Respond::respond(200, token_body("abc.def"))); },
       "Invalid sign-in token", false},
      {"HS256", signed_token([](auto& t, auto& login) {
         // The HS256 algorithm is refused from the header, before the key set is requested.
         return vemra::testing::hs256_token(Json{{"alg", "HS256"}, {"kid", "key-a"}}, t.claims(login.nonce), "secret");
       }),
       "Invalid sign-in token algorithm", false},
      {"no kid", signed_token([](auto& t, auto& login) {
         // A header without a kid is refused before the key set is fetched.
         return vemra::testing::rs256_token(Json{{"alg", "RS256"}}, t.claims(login.nonce), key_a());
       }),
       "Sign-in token key is missing", false},
      {"key set unreachable",
       [](auto& t, auto& login) {
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce))));
         // A connect failure on the key set gives kCouldNotVerify. A stalled body or non-JSON
         // content gives kInvalidKeySet.
         t.script_keys(Respond::fail(platform::HttpFailure::Connect));
       },
       std::string(auth::kCouldNotVerify), true},
      {"key set 500",
       [](auto& t, auto& login) {
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce))));
         t.script_keys(Respond::respond(500, t.published_keys()));
       },
       std::string(auth::kCouldNotVerify), true},
      {"key set body stalled or cut",
       [](auto& t, auto& login) {
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce))));
         t.script_keys(Respond::fail(platform::HttpFailure::BodyIncomplete));
       },
       std::string(auth::kInvalidKeySet), true},
      {"key set not JSON",
       [](auto& t, auto& login) {
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce))));
         t.script_keys(Respond::respond(200, "keys"));
       },
       std::string(auth::kInvalidKeySet), true},
      {"key set without the kid", signed_token([](auto& t, auto& login) {
         // The key set is fetched, but it holds no key under "key-z".
         return vemra::testing::rs256_token(header("key-z"), t.claims(login.nonce), key_a());
       }),
       "Sign-in verification key not found", true},
      {"wrong signature", signed_token([](auto& t, auto& login) {
         // The token is signed with key B, but only key A is published, so the signature check
         // fails.
         return vemra::testing::rs256_token(header(), t.claims(login.nonce), key_b());
       }),
       not_verified, true},
      {"wrong audience", with_claim("aud", "another-client"), not_verified, true},
      {"wrong issuer", with_claim("iss", "https://127.0.0.3:47443/eu-north-1_Other"), not_verified, true},
      {"expired", with_claim("exp", 1000), not_verified, true},
      {"wrong nonce", with_claim("nonce", "another-nonce"), std::string(auth::kTokenNotForThisLogin), true},
      {"no refresh token",
       [](auto& t, auto& login) {
         // The refresh token is checked only after full verification, which is why the key set is
         // still fetched.
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce), std::nullopt)));
         t.script_keys(Respond::respond(200, t.published_keys()));
       },
       std::string(auth::kNoRefreshToken), true},
      {"null refresh token",
       [](auto& t, auto& login) {
         // A null refresh token counts as absent.
         t.script_token(Respond::respond(200, token_body(t.id_token(login.nonce), Json(nullptr))));
         t.script_keys(Respond::respond(200, t.published_keys()));
       },
       std::string(auth::kNoRefreshToken), true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scripted HTTP and a new service per case, so request counts start at zero.
    http = fake::ScriptedHttp();
    service = std::make_shared<AuthService>([this] { return app.secret_store(); }, http.client(), clocks);
    const PendingLogin login = begin();
    c.setup(*this, login);

    ::testing::internal::CaptureStderr();
    // The code is built from the state, so each case's code differs. stderr is captured around the
    // whole completion.
    const auto got = service->complete(callback(login, "code-" + login.state.substr(0, 8)));
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    expect_outcome(got, c.expected);
    if (got && got.value()) {
      EXPECT_EQ(got.value()->access_token, "access-1");
      EXPECT_EQ(got.value()->refresh_token, "refresh-1");
      EXPECT_EQ(got.value()->id_token, id_token(login.nonce));  // RS256 signatures are deterministic
    }
    // Exactly one token request in every case; failures are not retried.
    EXPECT_EQ(http.count(config.token_endpoint()), 1u);
    EXPECT_EQ(http.count(config.key_set_endpoint()), c.keys_fetched ? 1u : 0u);
    EXPECT_FALSE(pending_item().has_value()) << "the pending sign-in is removed before the exchange";
    // After any completion the marker exists, so the removed pending sign-in stays hidden.
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(stderr_text.empty()) << "nothing is logged";
    if (!got) {
      // No error text may contain the state, nonce or verifier.
      for (const auto& secret : {login.state, login.nonce, login.verifier}) {
        EXPECT_EQ(got.message().find(secret), std::string::npos);
      }
    }
  }
}

// The code is exchanged as the callback's query decodes it, and escaped again in the form body.
TEST_F(AuthServiceTest, RequestsCarryExactlyWhatTheProtocolNeeds) {
  const PendingLogin login = begin();
  script_good(login);
  // "a%2Bb+c%26d" decodes to "a+b c&d": %2B gives '+', '+' gives a space, and %26 gives '&'.
  expect_outcome(service->complete(callback(login, "a%2Bb+c%26d")), Tokens{});

  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& token = requests[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.url, config.domain + "/oauth2/token");
  EXPECT_EQ(token.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "application/x-www-form-urlencoded"}}));
  // Form fields go in the order grant_type, client_id, redirect_uri, code, code_verifier. The
  // decoded code is escaped again by form_serialize.
  EXPECT_EQ(token.body, platform::url::form_serialize({
                            {"grant_type", "authorization_code"},
                            {"client_id", config.client_id},
                            {"redirect_uri", "vemra-desktop://auth/callback"},
                            {"code", "a+b c&d"},
                            {"code_verifier", login.verifier},
                        }));
  // The token request goes to the domain. The key set request is a bare GET on the issuer's base.
  const auto& keys = requests[1];
  EXPECT_EQ(keys.method, "GET");
  EXPECT_EQ(keys.url, config.issuer + "/.well-known/jwks.json");
  EXPECT_TRUE(keys.body.empty());
  EXPECT_TRUE(keys.headers.empty());
  // Both requests use a 20 s timeout, no redirects, the built-in root certificates, and a body cap
  // of 1024*1024 = 1048576 bytes.
  for (const auto& r : requests) {
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(20000));
    EXPECT_FALSE(r.follow_redirects);
    EXPECT_EQ(r.trust, platform::Trust::BuiltinRoots);
    EXPECT_EQ(r.max_body, 1024u * 1024u);
  }
}

TEST_F(AuthServiceTest, TokensNeverReachTheStoreOrAnyFile) {
  const PendingLogin login = begin();
  script_good(login);
  const auto got = service->complete(callback(login));
  ASSERT_TRUE(got.ok() && got.value());
  // Zero items: the pending record is gone and the tokens were not written.
  EXPECT_EQ(app.secrets().size(), 0u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(storage)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // The only regular file is the empty marker, so its existence alone carries the state.
  ASSERT_EQ(files, std::vector<fs::path>{marker()});
  EXPECT_EQ(fs::file_size(marker()), 0u);
}

// ---------------------------------------------------------------------------------------------
// Which callback a pending sign-in answers

TEST_F(AuthServiceTest, CallbackMatching) {
  // Without a pending sign-in every link is ignored and nothing is sent.
  expect_outcome(service->complete("vemra-desktop://auth/callback?code=c&state=s"), Ignored{});
  // An ignored link sends nothing.
  EXPECT_TRUE(http.requests().empty());

  // A wrong state is ignored and keeps the sign-in; the right callback then completes it, once.
  const PendingLogin login = begin();
  script_good(login);
  // The wrong links are: a wrong state, a duplicated state, a missing code, a trailing slash, and
  // a non-URL. Each is ignored and leaves the stored sign-in unchanged.
  for (const auto& wrong : {std::string("vemra-desktop://auth/callback?code=c&state=other"),
                            "vemra-desktop://auth/callback?code=c&state=" + login.state + "&state=" + login.state,
                            "vemra-desktop://auth/callback?state=" + login.state,
                            "vemra-desktop://auth/callback/?code=c&state=" + login.state,
                            std::string("not a link")}) {
    SCOPED_TRACE(wrong);
    expect_outcome(service->complete(wrong), Ignored{});
    // The record still equals the one begin stored.
    EXPECT_EQ(pending(), login);
  }
  EXPECT_TRUE(http.requests().empty());
  expect_outcome(service->complete(callback(login)), Tokens{});
  // The first completion removed the pending record, so the same link is then ignored.
  expect_outcome(service->complete(callback(login)), Ignored{});
  EXPECT_EQ(http.count(config.token_endpoint()), 1u);
}

TEST_F(AuthServiceTest, ASecondBeginReplacesTheFirst) {
  const PendingLogin first = begin();
  const PendingLogin second = begin();
  // The two random states differ, so the first callback no longer matches.
  ASSERT_NE(first.state, second.state);
  script_good(second);
  expect_outcome(service->complete(callback(first)), Ignored{});
  expect_outcome(service->complete(callback(second)), Tokens{});
}

// At 599 s the sign-in still completes, and at 600 s it is reported as expired. An error parameter
// is reported as a refusal. After either outcome the pending record is gone, and repeating the
// same link is ignored.
TEST_F(AuthServiceTest, ExpiryAndRefusal) {
  struct Case {
    std::string name;
    std::chrono::seconds wait;
    std::string extra;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"599 s old", std::chrono::seconds(599), "", Tokens{}},
      {"600 s old", std::chrono::seconds(600), "", "Sign-in expired. Please start again."},
      {"provider refused", std::chrono::seconds(0), "&error=access_denied",
       "Sign-in was cancelled or refused. Please try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PendingLogin login = begin();
    // Advancing the clock moves the completion's "now", while created_at stays at begin's time.
    clocks.advance(c.wait);
    script_good(login);
    // The extra parameter goes after the state and code.
    const std::string link = callback(login) + c.extra;
    expect_outcome(service->complete(link), c.expected);
    EXPECT_FALSE(pending_item().has_value());
    expect_outcome(service->complete(link), Ignored{});
  }
}

// If the store cannot be read, the result is kAccessRefused. If the record cannot be removed,
// after a valid code or after a refusal, the result is kRemoveFailed. In each case the record
// stays and no request is sent.
TEST_F(AuthServiceTest, StoreFaultsDuringCompletion) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeSecretStore&)> fault;
    std::string extra;
    std::string error;
    bool pending_kept;
  };
  const std::vector<Case> cases = {
      {"store locked", [](auto& s) { s.set_locked(true); }, "", std::string(credentials::kAccessRefused), true},
      {"read refused", [](auto& s) { s.fail_reads("denied"); }, "", std::string(credentials::kAccessRefused), true},
      {"removal fails after a valid code", [](auto& s) { s.fail_removes("denied"); }, "",
       std::string(credentials::kRemoveFailed), true},
      {"removal fails after a refusal", [](auto& s) { s.fail_removes("denied"); }, "&error=access_denied",
       std::string(credentials::kRemoveFailed), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http = fake::ScriptedHttp();
    service = std::make_shared<AuthService>([this] { return app.secret_store(); }, http.client(), clocks);
    const PendingLogin login = begin();
    script_good(login);
    // The fault is set after begin, so begin's own write succeeds.
    c.fault(app.secrets());
    expect_outcome(service->complete(callback(login) + c.extra), c.error);
    // A code whose pending record cannot be read or removed is dropped unsent.
    EXPECT_TRUE(http.requests().empty()) << "the code is discarded";
    // All faults are cleared so pending_item can read the store.
    app.secrets().set_locked(false);
    app.secrets().fail_reads(std::nullopt);
    app.secrets().fail_removes(std::nullopt);
    EXPECT_EQ(pending_item().has_value(), c.pending_kept);
  }
}

// ---------------------------------------------------------------------------------------------
// A completion whose sign-in stops being current while its token request is in flight

TEST_F(AuthServiceTest, ACompletionInFlightEndsCancelled) {
  struct Case {
    std::string name;
    std::function<platform::Result<void>(AuthServiceTest&)> interrupt;
  };
  const std::vector<Case> cases = {
      {"cancel", [](auto& t) { return t.service->cancel(); }},
      {"sign-out", [](auto& t) { return t.service->sign_out(); }},
      {"a new begin", [](auto& t) { return t.service->begin(t.app, IdentityProvider::Apple); }},
      {"a begin whose browser fails",
       [](auto& t) {
         t.app.fail_open_external("no browser");
         auto r = t.service->begin(t.app, IdentityProvider::Google);
         t.app.fail_open_external(std::nullopt);
         // The expected browser error counts as success, so the check below fails only on other
         // errors; the begin still replaced the current sign-in.
         return r.message() == auth::kBrowserFailed ? platform::Result<void>() : r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PendingLogin login = begin();
    HeldBack held(Respond::respond(200, token_body(id_token(login.nonce))));
    script_token(held.handler());
    script_keys(Respond::respond(200, published_keys()));

    // The completion runs on another thread. Capturing by reference is sound because get() is
    // called before the iteration ends.
    auto completion = std::async(std::launch::async, [&] { return service->complete(callback(login)); });
    // Once the request has arrived, the completion is past its pending-record checks and is
    // waiting in the exchange.
    held.wait_arrived();
    EXPECT_TRUE(c.interrupt(*this).ok());
    // The handler now returns good tokens, yet the completion must still end cancelled.
    held.release();
    expect_outcome(completion.get(), std::string(auth::kCancelled));
  }
}

// Sign-out removes the pending sign-in before it lets go of the session lock: a completion that
// arrives while the removal is under way waits for the lock, then finds nothing to complete. (A
// completion that got in before the removal's marker was written would exchange the code and
// hand out tokens after the sign-out.)
TEST_F(AuthServiceTest, SignOutHoldsTheSessionUntilThePendingSignInIsGone) {
  const PendingLogin login = begin();
  script_good(login);

  // removing signals that the first removal has started; release lets it finish.
  std::promise<void> removing, release;
  auto release_future = release.get_future().share();
  // Only the first removal is held. exchange makes that test-and-clear atomic across threads.
  std::atomic<bool> first{true};
  // The hook runs inside the store's remove call, pausing sign-out mid-removal while it holds the
  // session lock.
  app.secrets().on_remove([&] {
    if (first.exchange(false)) {
      removing.set_value();
      release_future.wait();
    }
  });

  auto sign_out = std::async(std::launch::async, [&] { return service->sign_out(); });
  removing.get_future().wait();
  auto completion = std::async(std::launch::async, [&] { return service->complete(callback(login)); });
  // Give the completion every chance to get past the session lock if it could.
  EXPECT_EQ(completion.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Nothing has been sent while sign-out is paused.
  EXPECT_TRUE(http.requests().empty());
  release.set_value();

  EXPECT_TRUE(sign_out.get().ok());
  // Once sign-out finishes, the completion finds nothing pending and is ignored.
  expect_outcome(completion.get(), Ignored{});
  EXPECT_TRUE(http.requests().empty()) << "no tokens after sign-out";
}

// A completion ended by an exception thrown from the store leaves the session unusable. Every
// later call returns kSessionUnavailable without reaching the store or opening a browser.
TEST_F(AuthServiceTest, ABrokenSessionLockRefusesEverything) {
  const PendingLogin login = begin();
  // The hook throws from inside the store read performed by complete.
  app.secrets().on_read([] { throw std::runtime_error("thread ended abnormally"); });
  EXPECT_THROW((void)service->complete(callback(login)), std::runtime_error);
  app.secrets().on_read(nullptr);

  // The counts taken now prove that the calls below reach neither the store nor the browser.
  const int operations = app.secrets().operations();
  const std::size_t opened = app.opened_urls().size();
  const std::string unavailable(auth::kSessionUnavailable);
  auto begun = service->begin(app, IdentityProvider::Google);
  EXPECT_EQ(begun.message(), unavailable);
  EXPECT_EQ(service->cancel().message(), unavailable);
  EXPECT_EQ(service->sign_out().message(), unavailable);
  expect_outcome(service->complete(callback(login)), unavailable);
  EXPECT_EQ(app.secrets().operations(), operations) << "the store is not touched";
  EXPECT_EQ(app.opened_urls().size(), opened);
}

TEST_F(AuthServiceTest, CancelAndSignOutForgetThePendingSignIn) {
  // Iterates over member-function pointers, so cancel and sign_out go through the same checks.
  for (auto forget : {&AuthService::cancel, &AuthService::sign_out}) {
    const PendingLogin login = begin();
    ASSERT_TRUE(((*service).*forget)().ok());
    EXPECT_FALSE(pending_item().has_value());
    script_good(login);
    expect_outcome(service->complete(callback(login)), Ignored{});

    (void)begin();
    app.secrets().fail_removes("denied");
    auto failed = ((*service).*forget)();
    app.secrets().fail_removes(std::nullopt);
    // A failed removal reports kRemoveFailed while the store still holds the record.
    EXPECT_EQ(failed.message(), credentials::kRemoveFailed);
    EXPECT_TRUE(pending_item().has_value()) << "the store kept it";
    SCOPED_TRACE("the marker hides what the store kept");
    // The callback is built from the record the store still holds.
    expect_outcome(service->complete(callback(*pending())), Ignored{});
  }
  // No request is sent in either round.
  EXPECT_TRUE(http.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// The token response reader

TEST(TokenResponse, StrictReader) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> refresh;
  };
  const std::vector<Case> cases = {
      {R"({"id_token":"i","access_token":"a","refresh_token":"r"})", true, "r"},
      {R"({"id_token":"i","access_token":"a"})", true, std::nullopt},
      {R"({"id_token":"i","access_token":"a","refresh_token":null})", true, std::nullopt},
      {R"( {"token_type":"Bearer","expires_in":3600,"x":{"y":[1]},"id_token":"i","access_token":"a"} )", true, std::nullopt},
      {R"({"id_token":"i","access_token":"a","id_token":"j"})", false, {}},
      {R"({"id_token":"i","access_token":"a","refresh_token":"r","refresh_token":"s"})", false, {}},
      {R"({"id_token":1,"access_token":"a"})", false, {}},
      {R"({"id_token":"i","access_token":null})", false, {}},
      {R"({"id_token":"i","access_token":"a","refresh_token":7})", false, {}},
      {R"({"id_token":"i","access_token":"a","refresh_token":["r"]})", false, {}},
      {R"({"access_token":"a"})", false, {}},
      {R"({"id_token":"i","access_token":"a"} x)", false, {}},
      {R"({"id_token":"i","access_token":"a"}{})", false, {}},
      {R"(["i","a"])", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = auth::parse_token_response(c.body);
    // ASSERT stops the case before a failed result could be dereferenced.
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->id_token, "i");
      EXPECT_EQ(got->access_token, "a");
      EXPECT_EQ(got->refresh_token, c.refresh);
    } else {
      EXPECT_EQ(got.message(), auth::kInvalidResponse);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The sign-in commands, through the invoke handler

class SignInCommandsTest : public AuthServiceTest {
 protected:
  // invoke names the "main" window, so it must exist before any call is sent.
  void SetUp() override {
    AuthServiceTest::SetUp();
    ASSERT_TRUE(app.create_window(main_window()).ok());
  }

  // Registers the command queue, which runs its work on app.tasks(). Commands refuse while it is
  // missing.
  void manage_queue() { ASSERT_TRUE(app.manage(std::make_shared<vemra::commands::CommandQueue>(app.tasks())).ok()); }

  // Hands the call to the invoke handler as the main thread does; the answer lands in `into`.
  void send(const std::string& url, const std::string& command, std::optional<platform::Answer>& into) {
    // The window's URL is the page the call is checked against.
    app.fake_window("main")->set_url(url);
    // The call has an empty argument object. The responder writes into into, which is captured by
    // reference and must outlive the answer.
    platform::Invoke invoke{command, platform::args::CallArgs{Json::object()}, "main",
                            platform::Responder([&into](platform::Answer a) { into = std::move(a); })};
    EXPECT_TRUE(vemra::commands::invoke(app, invoke));
  }

  // One call, answered once the background tasks have run.
  platform::Answer call(const std::string& url, const std::string& command) {
    std::optional<platform::Answer> got;
    send(url, command, got);
    // Answers come from background tasks, so they are run before the result is read.
    app.background_tasks().run_pending();
    // A placeholder answer makes a missing reply fail the checks visibly.
    return got.value_or(platform::Answer{false, "<no answer>"});
  }
  static std::string web() { return vemra::config::web_origin().href(); }
};

const std::vector<std::string> kSignInCommands = {"auth_begin_google", "auth_begin_apple", "auth_cancel",
                                                  "auth_sign_out"};

// The checks apply in order: the queue first, then the auth service, then the page origin. Each
// refusal names what is missing, and none opens a browser or touches the store.
TEST_F(SignInCommandsTest, NeedTheQueueTheServiceAndTheWebApp) {
  for (const auto& command : kSignInCommands) {
    SCOPED_TRACE(command);
    const auto got = call(web(), command);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, platform::args::unmanaged_state_text(command, "queue"));
  }
  manage_queue();
  for (const auto& command : kSignInCommands) {
    SCOPED_TRACE(command);
    const auto got = call(web(), command);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, platform::args::unmanaged_state_text(command, "auth"));
  }
  ASSERT_TRUE(app.manage(service).ok());
  for (const auto& command : kSignInCommands) {
    SCOPED_TRACE(command);
    // A page from another origin is refused with kOnlyVemra, even with both pieces managed.
    const auto got = call("vemra://localhost/index.html", command);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, vemra::commands::kOnlyVemra);
  }
  EXPECT_TRUE(app.opened_urls().empty());
  EXPECT_EQ(app.secrets().operations(), 0);
}

TEST_F(SignInCommandsTest, HandOverToTheService) {
  manage_queue();
  ASSERT_TRUE(app.manage(service).ok());
  struct Case {
    std::string command;
    std::optional<std::string> provider;  // identity_provider of the opened URL
  };
  for (const auto& c : {Case{"auth_begin_google", "Google"}, Case{"auth_begin_apple", "SignInWithApple"},
                        Case{"auth_cancel", std::nullopt}, Case{"auth_sign_out", std::nullopt}}) {
    SCOPED_TRACE(c.command);
    const std::size_t opened = app.opened_urls().size();
    // After each begin a pending sign-in exists. After cancel and sign-out it does not, because
    // the cases run in this order.
    const auto got = call(web() + "login", c.command);
    EXPECT_TRUE(got.ok) << got.json;
    EXPECT_EQ(got.json, "null");
    EXPECT_EQ(pending_item().has_value(), c.provider.has_value());
    if (c.provider) {
      ASSERT_EQ(app.opened_urls().size(), opened + 1);
      const auto url = platform::url::parse(app.opened_urls().back());
      // The trailing '&' makes the match cover the whole value, not just a prefix.
      EXPECT_NE(url->query->find("identity_provider=" + *c.provider + "&"), std::string::npos);
    }
  }
  app.fail_open_external("no browser");
  const auto got = call(web(), "auth_begin_google");
  EXPECT_FALSE(got.ok);
  // A browser failure is answered with kBrowserFailed.
  EXPECT_EQ(got.json, auth::kBrowserFailed);
}

// The credential store may hang (a keyring daemon that never answers, or one waiting for its
// password): the invoke handler, which runs on the main thread, neither touches the store nor
// waits; the answer comes from a task, with the store's text, and a begin whose store failed
// opens no browser.
TEST_F(SignInCommandsTest, TheStoreIsReachedFromATaskNeverFromTheHandler) {
  manage_queue();
  ASSERT_TRUE(app.manage(service).ok());
  struct Case {
    std::string command;
    std::function<void()> fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"auth_begin_google", [this] { app.secrets().fail_writes("timed out"); }, std::string(credentials::kSaveFailed)},
      {"auth_begin_apple", [this] { app.secrets().fail_writes("timed out"); }, std::string(credentials::kSaveFailed)},
      {"auth_cancel", [this] { app.secrets().fail_removes("timed out"); }, std::string(credentials::kRemoveFailed)},
      {"auth_sign_out", [this] { app.secrets().fail_removes("timed out"); }, std::string(credentials::kRemoveFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The fault goes in before sending, so the one store call the task makes fails.
    c.fault();
    const int operations = app.secrets().operations();
    std::optional<platform::Answer> got;
    send(web(), c.command, got);
    EXPECT_FALSE(got.has_value()) << "answered inside the handler";
    EXPECT_EQ(app.secrets().operations(), operations) << "the store was reached from the handler";
    // Exactly one task runs, and it makes exactly one store call.
    EXPECT_EQ(app.background_tasks().run_pending(), 1);
    EXPECT_EQ(app.secrets().operations(), operations + 1);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->json, c.error);
    app.secrets().fail_writes(std::nullopt);
    app.secrets().fail_removes(std::nullopt);
  }
  // Each begin failed at its store write, so no browser was opened.
  EXPECT_TRUE(app.opened_urls().empty()) << "no browser without a stored sign-in";
}

// Calls sent together act in the order the page sent them, each after the one before has been
// answered: a cancel never overtakes the begin it follows.
TEST_F(SignInCommandsTest, CallsSentTogetherActInTheOrderSent) {
  manage_queue();
  ASSERT_TRUE(app.manage(service).ok());
  const std::vector<std::string> sent = {"auth_begin_google", "auth_cancel", "auth_begin_apple", "auth_sign_out",
                                         "auth_begin_google"};
  // Answers are stored by send position, while order records the sequence in which they arrived.
  std::vector<std::optional<platform::Answer>> answers(sent.size());
  std::vector<std::string> order;  // the command whose answer arrived, in arrival order
  for (std::size_t i = 0; i < sent.size(); ++i) {
    app.fake_window("main")->set_url(web());
    platform::Invoke invoke{sent[i], platform::args::CallArgs{Json::object()}, "main",
                            platform::Responder([&, i](platform::Answer a) {
                              answers[i] = std::move(a);
                              order.push_back(sent[i]);
                            })};
    EXPECT_TRUE(vemra::commands::invoke(app, invoke));
  }
  // Only the first call's task is queued; each later call is queued only after the previous one
  // has been answered.
  EXPECT_EQ(app.background_tasks().queued_tasks(), 1u) << "the later calls wait off the runner";
  // One run drains all five, each call's task queued after the previous answer.
  EXPECT_EQ(app.background_tasks().run_pending(), static_cast<int>(sent.size()));
  EXPECT_EQ(order, sent);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->json;
  }
  // Three browsers opened, in order; the pending sign-in is the last begin's.
  const auto opened = app.opened_urls();
  ASSERT_EQ(opened.size(), 3u);
  // The begins were sent in this order, so the opened URLs must match it.
  const std::vector<std::string> providers = {"Google", "SignInWithApple", "Google"};
  for (std::size_t i = 0; i < opened.size(); ++i) {
    EXPECT_NE(opened[i].find("identity_provider=" + providers[i] + "&"), std::string::npos) << opened[i];
  }
  const auto login = pending();
  ASSERT_TRUE(login.has_value());
  // The stored pending sign-in belongs to the last begin, so its state appears in the last opened
  // URL.
  EXPECT_NE(opened.back().find("state=" + login->state + "&"), std::string::npos);
}

}  // namespace
