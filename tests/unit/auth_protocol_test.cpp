// Sign-in protocol pieces: random values, PKCE, the pending-sign-in record, the authorize URL and
// the callback check.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "auth/protocol.hpp"

namespace {

using vemra::auth::CallbackError;
using vemra::auth::IdentityProvider;
using vemra::auth::PendingLogin;

// RFC 7636 Appendix B.
constexpr const char* kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 challenge is the unpadded base64url of the verifier's SHA-256 digest. A 32-byte digest
// encodes to 43 characters, so this exact string also pins the encoding: padding, or the standard
// alphabet's '+' and '/', would change it.
constexpr const char* kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// This is the URL-safe base64 alphabet with no '=' padding. A padded or standard-alphabet value
// fails here on its first '=', '+' or '/'.
bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// 43 characters is the length of 32 bytes in unpadded base64url. The test checks both the length
// and the alphabet of each value, then checks that three calls in a row give three different
// strings.
TEST(RandomValue, Is43Base64UrlCharactersAndDiffersEachTime) {
  // The set drops equal strings, so its final size counts distinct values.
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string value = vemra::auth::random_value();
    EXPECT_EQ(value.size(), 43u);
    for (const char c : value) EXPECT_TRUE(is_base64url_char(c)) << value;
    seen.insert(value);
  }
  // Three insertions leave three entries only if no two calls returned the same string.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(PkceChallenge, MatchesRfc7636AppendixB) {
  // The known verifier must give the published challenge exactly.
  EXPECT_EQ(vemra::auth::pkce_challenge(kRfcVerifier), kRfcChallenge);
  // Any verifier gives a 43-character challenge, because the digest has a fixed length whatever
  // the input is.
  EXPECT_EQ(vemra::auth::pkce_challenge(vemra::auth::random_value()).size(), 43u);
}

// A fixed record shared by the JSON, URL and callback tests. The callback links in this file carry
// state "st-1". The verifier is the RFC one, so the authorize URL's code_challenge must equal
// kRfcChallenge.
PendingLogin sample_login() {
  return PendingLogin{.state = "st-1", .nonce = "no_2", .verifier = kRfcVerifier, .created_at = 1700000000};
}

TEST(PendingLoginJson, WritesCompactKeysInOrderAndReadsBack) {
  const PendingLogin login = sample_login();
  // The writer emits no white space and puts the keys in a fixed order: state, nonce, verifier,
  // created_at. created_at is written as a bare integer, not a string.
  const std::string json = vemra::auth::serialize_pending_login(login);
  EXPECT_EQ(json, std::string(R"({"state":"st-1","nonce":"no_2","verifier":")") + kRfcVerifier +
                      R"(","created_at":1700000000})");
  // Reading the written text back must give a record equal to the original in every field.
  const auto back = vemra::auth::parse_pending_login(json);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, login);

  // UINT64_MAX (18446744073709551615) must survive a round trip. The reader table shows that one
  // more than this is rejected, so the accepted range is exactly the unsigned 64-bit range.
  PendingLogin max = login;
  max.created_at = UINT64_MAX;
  const auto max_back = vemra::auth::parse_pending_login(vemra::auth::serialize_pending_login(max));
  ASSERT_TRUE(max_back.ok()) << max_back.message();
  EXPECT_EQ(max_back->created_at, UINT64_MAX);
}

// The reader accepts any key order, skips unknown keys whatever their value, and tolerates white
// space around the object. It rejects a missing field, any repeated key (known or unknown), a
// wrong value type, a null, a negative or non-integer number (even 5.0), a number past 2^64-1,
// anything after the object, a top-level array, and empty input.
TEST(PendingLoginJson, Reader) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {"other key order", R"({"created_at":5,"verifier":"v","nonce":"n","state":"s"})", true},
      {"extra keys skipped", R"({"state":"s","x":[1,{}],"nonce":"n","verifier":"v","created_at":5})", true},
      {"white space around", " \n{\"state\":\"s\",\"nonce\":\"n\",\"verifier\":\"v\",\"created_at\":5}\t ", true},
      {"missing verifier", R"({"state":"s","nonce":"n","created_at":5})", false},
      {"missing created_at", R"({"state":"s","nonce":"n","verifier":"v"})", false},
      {"repeated key", R"({"state":"s","state":"s","nonce":"n","verifier":"v","created_at":5})", false},
      {"repeated unknown key", R"({"x":1,"x":1,"state":"s","nonce":"n","verifier":"v","created_at":5})", false},
      {"number as state", R"({"state":1,"nonce":"n","verifier":"v","created_at":5})", false},
      {"null nonce", R"({"state":"s","nonce":null,"verifier":"v","created_at":5})", false},
      {"string created_at", R"({"state":"s","nonce":"n","verifier":"v","created_at":"5"})", false},
      {"negative created_at", R"({"state":"s","nonce":"n","verifier":"v","created_at":-5})", false},
      {"fractional created_at", R"({"state":"s","nonce":"n","verifier":"v","created_at":5.5})", false},
      {"float created_at", R"({"state":"s","nonce":"n","verifier":"v","created_at":5.0})", false},
      {"too large created_at", R"({"state":"s","nonce":"n","verifier":"v","created_at":18446744073709551616})", false},
      {"trailing content", R"({"state":"s","nonce":"n","verifier":"v","created_at":5}x)", false},
      {"two objects", R"({"state":"s","nonce":"n","verifier":"v","created_at":5}{})", false},
      {"array", R"([{"state":"s","nonce":"n","verifier":"v","created_at":5}])", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The case name goes into the failure output, so a failing row can be found in the table.
    SCOPED_TRACE(c.name);
    const auto got = vemra::auth::parse_pending_login(c.json);
    EXPECT_EQ(got.ok(), c.ok);
    // The record is compared only when both the table and the reader say ok, so a failed result is
    // never dereferenced.
    if (c.ok && got.ok()) {
      EXPECT_EQ(*got, (PendingLogin{.state = "s", .nonce = "n", .verifier = "v", .created_at = 5}));
    }
  }
}

// The query holds nine pairs in a fixed order, appended to the domain as given (port included)
// plus "/oauth2/authorize". The pairs are: client_id, response_type, identity_provider,
// redirect_uri, scope, state, nonce, code_challenge_method, code_challenge.
TEST(AuthorizeUrl, CarriesNinePairsInOrder) {
  struct Case {
    IdentityProvider provider;
    const char* provider_name;
  };
  // The identity_provider value is the provider's query name, which need not match the enum name.
  // The Apple value becomes "SignInWithApple".
  const Case cases[] = {{IdentityProvider::Google, "Google"}, {IdentityProvider::Apple, "SignInWithApple"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_name);
    const auto url = vemra::auth::authorize_url("https://auth.vemra.io:8443", "abc123",
                                                "vemra-desktop://auth/callback", c.provider, sample_login());
    ASSERT_TRUE(url.ok()) << url.message();
    // Form encoding turns ':' and '/' in the redirect URI into %3A and %2F, and the spaces in the
    // scope into '+'.
    EXPECT_EQ(url->href(), std::string("https://auth.vemra.io:8443/oauth2/authorize"
                                       "?client_id=abc123"
                                       "&response_type=code"
                                       "&identity_provider=") +
                               c.provider_name +
                               "&redirect_uri=vemra-desktop%3A%2F%2Fauth%2Fcallback"
                               "&scope=openid+email+profile"
                               "&state=st-1"
                               "&nonce=no_2"
                               "&code_challenge_method=S256"
                               "&code_challenge=" + kRfcChallenge);
  }
}

// Form escaping keeps letters, digits and '*', '-', '.', '_'. A space becomes '+'. Every other
// byte becomes %XX, including '~' (%7E). Non-ASCII text is escaped byte by byte as UTF-8, so "é"
// becomes %C3%A9. For example, "a b+c&d=e" becomes "a+b%2Bc%26d%3De".
TEST(AuthorizeUrl, EscapesEveryByteOutsideTheFormAlphabet) {
  const PendingLogin login{.state = "a b+c&d=e", .nonce = "*-._~", .verifier = "v", .created_at = 0};
  const auto url = vemra::auth::authorize_url("https://x.test", "id/\u00e9", "r", IdentityProvider::Google, login);
  ASSERT_TRUE(url.ok());
  // query is optional; it is read only after the URL has been built.
  const std::string query = *url->query;
  EXPECT_TRUE(query.starts_with("client_id=id%2F%C3%A9&")) << query;
  EXPECT_NE(query.find("&state=a+b%2Bc%26d%3De&"), std::string::npos) << query;
  EXPECT_NE(query.find("&nonce=*-._%7E&"), std::string::npos) << query;
}

TEST(AuthorizeUrl, RefusesADomainThatIsNotAUrl) {
  // The three inputs are: empty, a bare host with no scheme, and an IPv6 literal whose bracket is
  // never closed. All three fail URL parsing.
  for (const char* domain : {"", "auth.vemra.io", "https://[::1"}) {
    SCOPED_TRACE(domain);
    const auto url = vemra::auth::authorize_url(domain, "abc123", "vemra-desktop://auth/callback",
                                                IdentityProvider::Google, sample_login());
    ASSERT_FALSE(url.ok());
    // Every refused domain gives the same fixed text, which never echoes the input.
    EXPECT_EQ(url.message(), "Invalid OAuth domain");
  }
}

// expired() and refused() carry fixed user texts. from() keeps the given text and has kind
// Rejected. Errors built from different texts compare unequal, so equality takes the text into
// account.
TEST(CallbackError, Texts) {
  EXPECT_EQ(CallbackError::expired().to_string(), "Sign-in expired. Please start again.");
  EXPECT_EQ(CallbackError::refused().to_string(), "Sign-in was cancelled or refused. Please try again.");
  EXPECT_EQ(CallbackError::from("Sign-in code was missing").to_string(), "Sign-in code was missing");
  EXPECT_EQ(CallbackError::from("x").kind(), CallbackError::Kind::Rejected);
  EXPECT_NE(CallbackError::from("x"), CallbackError::from("y"));
}

// The fixed "now" passed to parse_callback. Each case sets created_at relative to it, which gives
// the sign-in's age in seconds.
constexpr std::uint64_t kNow = 1'700'000'000;

// expected holds either the decoded code that must be returned, or the exact error.
struct CallbackCase {
  const char* name;
  const char* link;
  std::uint64_t created_at;
  std::variant<std::string, CallbackError> expected;
};

CallbackError rejected(const char* message) { return CallbackError::from(message); }

TEST(ParseCallback, Table) {
  // Ten seconds old, well inside the accepted age.
  const std::uint64_t fresh = kNow - 10;
  const auto invalid = rejected("Invalid sign-in callback");
  const auto unexpected = rejected("Unexpected sign-in callback");
  const auto duplicate = rejected("Duplicate sign-in callback parameter");
  const auto mismatch = rejected("Sign-in state did not match");
  const auto missing = rejected("Sign-in code was missing");
  // The groups run in the order the checks apply, and the cross-group rows prove that order. Shape
  // is checked before age ("shape before age"). Age comes before state and duplicates ("stale with
  // …"). Duplicates come before state. State comes before refusal ("wrong state with error").
  // Refusal comes before code ("empty error with code"). Age is now minus created_at: 599 passes,
  // while 600, or a created_at 1 s in the future, counts as expired.
  const CallbackCase cases[] = {
      {"good", "vemra-desktop://auth/callback?state=st-1&code=abc", fresh, std::string("abc")},
      {"code first", "vemra-desktop://auth/callback?code=abc&state=st-1", fresh, std::string("abc")},
      {"other parameters ignored", "vemra-desktop://auth/callback?state=st-1&code=abc&x=1", fresh, std::string("abc")},
      {"empty pieces skipped", "vemra-desktop://auth/callback?&&state=st-1&&code=abc&", fresh, std::string("abc")},
      {"plus in code is a space", "vemra-desktop://auth/callback?state=st-1&code=a+b", fresh, std::string("a b")},
      {"escaped plus in code", "vemra-desktop://auth/callback?state=st-1&code=a%2Bb", fresh, std::string("a+b")},
      {"escaped state equals", "vemra-desktop://auth/callback?state=st%2D1&code=abc", fresh, std::string("abc")},
      {"scheme in capitals", "VEMRA-DESKTOP://auth/callback?state=st-1&code=abc", fresh, std::string("abc")},
      {"dot segment resolved", "vemra-desktop://auth/x/../callback?state=st-1&code=abc", fresh, std::string("abc")},
      // 1. Not a URL.
      {"empty link", "", fresh, invalid},
      {"no scheme", "auth/callback?state=st-1&code=abc", fresh, invalid},
      {"port out of range", "vemra-desktop://auth:99999/callback?state=st-1&code=abc", fresh, invalid},
      // 2. Shape.
      {"other scheme", "https://auth/callback?state=st-1&code=abc", fresh, unexpected},
      {"host in capitals", "vemra-desktop://AUTH/callback?state=st-1&code=abc", fresh, unexpected},
      {"other host", "vemra-desktop://auth2/callback?state=st-1&code=abc", fresh, unexpected},
      {"no host", "vemra-desktop:/callback?state=st-1&code=abc", fresh, unexpected},
      {"opaque path", "vemra-desktop:callback?state=st-1&code=abc", fresh, unexpected},
      {"trailing slash", "vemra-desktop://auth/callback/?state=st-1&code=abc", fresh, unexpected},
      {"other path", "vemra-desktop://auth/callbacks?state=st-1&code=abc", fresh, unexpected},
      {"no path", "vemra-desktop://auth?state=st-1&code=abc", fresh, unexpected},
      {"port", "vemra-desktop://auth:1/callback?state=st-1&code=abc", fresh, unexpected},
      {"user name", "vemra-desktop://me@auth/callback?state=st-1&code=abc", fresh, unexpected},
      {"password", "vemra-desktop://:pw@auth/callback?state=st-1&code=abc", fresh, unexpected},
      {"bare #", "vemra-desktop://auth/callback?state=st-1&code=abc#", fresh, unexpected},
      {"fragment", "vemra-desktop://auth/callback?state=st-1&code=abc#x", fresh, unexpected},
      {"shape before age", "vemra-desktop://auth/callback/?state=st-1&code=abc", kNow - 600, unexpected},
      // 3. Age.
      {"599 s old", "vemra-desktop://auth/callback?state=st-1&code=abc", kNow - 599, std::string("abc")},
      {"just begun", "vemra-desktop://auth/callback?state=st-1&code=abc", kNow, std::string("abc")},
      {"600 s old", "vemra-desktop://auth/callback?state=st-1&code=abc", kNow - 600, CallbackError::expired()},
      {"dated 1 s ahead", "vemra-desktop://auth/callback?state=st-1&code=abc", kNow + 1, CallbackError::expired()},
      {"stale with wrong state", "vemra-desktop://auth/callback?state=other&code=abc", kNow - 600, CallbackError::expired()},
      {"stale with duplicates", "vemra-desktop://auth/callback?state=a&state=a", kNow - 600, CallbackError::expired()},
      // 4. Duplicates, whatever the name, equal values too, compared after decoding.
      {"state twice, equal", "vemra-desktop://auth/callback?state=st-1&state=st-1&code=abc", fresh, duplicate},
      {"state once escaped", "vemra-desktop://auth/callback?state=st-1&%73tate=st-1&code=abc", fresh, duplicate},
      {"code twice", "vemra-desktop://auth/callback?state=st-1&code=abc&code=abc", fresh, duplicate},
      {"other name twice", "vemra-desktop://auth/callback?state=st-1&x&x=&code=abc", fresh, duplicate},
      {"duplicate before wrong state", "vemra-desktop://auth/callback?state=bad&x=1&x=2", fresh, duplicate},
      // 5. State.
      {"no query", "vemra-desktop://auth/callback", fresh, mismatch},
      {"empty query", "vemra-desktop://auth/callback?", fresh, mismatch},
      {"no state", "vemra-desktop://auth/callback?code=abc", fresh, mismatch},
      {"wrong state", "vemra-desktop://auth/callback?state=st-2&code=abc", fresh, mismatch},
      {"state differs in case", "vemra-desktop://auth/callback?state=ST-1&code=abc", fresh, mismatch},
      {"state with a space", "vemra-desktop://auth/callback?state=st-1+&code=abc", fresh, mismatch},
      {"wrong state with error", "vemra-desktop://auth/callback?state=st-2&error=access_denied", fresh, mismatch},
      // 6. Refusal.
      {"error", "vemra-desktop://auth/callback?state=st-1&error=access_denied&error_description=x", fresh, CallbackError::refused()},
      {"empty error with code", "vemra-desktop://auth/callback?state=st-1&error=&code=abc", fresh, CallbackError::refused()},
      {"bare error with code", "vemra-desktop://auth/callback?state=st-1&error&code=abc", fresh, CallbackError::refused()},
      // 7. Code.
      {"no code", "vemra-desktop://auth/callback?state=st-1", fresh, missing},
      {"empty code", "vemra-desktop://auth/callback?state=st-1&code=", fresh, missing},
      {"bare code", "vemra-desktop://auth/callback?state=st-1&code", fresh, missing},
  };
  // Every case uses sample_login's state "st-1" and changes only created_at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy per case, so changing created_at does not leak into later rows.
    PendingLogin login = sample_login();
    login.created_at = c.created_at;
    const auto got = vemra::auth::parse_callback(c.link, login, kNow);
    // When a code is expected, the result must hold that decoded string. Otherwise the error text
    // is printed to explain the failure.
    if (const auto* code = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got))
          << std::get<CallbackError>(got).to_string();
      EXPECT_EQ(std::get<std::string>(got), *code);
    } else {
      ASSERT_TRUE(std::holds_alternative<CallbackError>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<CallbackError>(got).to_string(), std::get<CallbackError>(c.expected).to_string());
      // The text and the full error are both compared, so the kind must match as well as the
      // message.
      EXPECT_EQ(std::get<CallbackError>(got), std::get<CallbackError>(c.expected));
    }
  }
}

TEST(ParseCallback, InvalidUtf8InValuesBecomesReplacementCharacters) {
  const auto got = vemra::auth::parse_callback("vemra-desktop://auth/callback?state=st-1&code=a%FFb",
                                               sample_login(), sample_login().created_at);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "a\uFFFDb");
}

// The links cover four failures: a state mismatch, a duplicate code, a trailing slash in the path,
// and a port out of range. None of their error texts may quote any part of the link.
TEST(ParseCallback, ErrorTextsNeverCarryTheLinkOrItsValues) {
  const char* links[] = {
      "vemra-desktop://auth/callback?state=secret-state&code=secret-code",
      "vemra-desktop://auth/callback?state=st-1&code=secret-code&code=secret-code",
      "vemra-desktop://auth/callback/?state=st-1&code=secret-code",
      "vemra-desktop://auth:99999/secret-code",
  };
  for (const char* link : links) {
    SCOPED_TRACE(link);
    const auto got = vemra::auth::parse_callback(link, sample_login(), sample_login().created_at);
    ASSERT_TRUE(std::holds_alternative<CallbackError>(got));
    // "secret" appears in every link but in none of the fixed error texts, so finding it would
    // mean the link leaked into the message.
    EXPECT_EQ(std::get<CallbackError>(got).to_string().find("secret"), std::string::npos);
  }
}

}  // namespace
