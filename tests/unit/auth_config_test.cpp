// The sign-in configuration: the three checks in order, the issuer and the derived endpoints.
#include <gtest/gtest.h>

#include <string>

#include "auth/config.hpp"
#include "vemra/build_constants.hpp"

namespace {

using vemra::auth::AuthConfig;

// Error texts of the three checks, compared in full.
constexpr const char* kNoClient = "Desktop sign-in needs a configured Cognito app client";
constexpr const char* kBadPool = "Invalid user pool configuration";
constexpr const char* kBadDomain = "Invalid OAuth domain";

// A client id of lower-case letters and digits, a pool id of region, underscore and name, and a
// host pattern whose {region} the issuer fills in.
constexpr const char* kClient = "7f3k9q2m5v8x1b4n6c0d2h5j8l";
constexpr const char* kPool = "eu-north-1_Vq4Lm8Tz2";
constexpr const char* kDomain = "https://auth.vemra.io";
constexpr const char* kHostPattern = "cognito-idp.{region}.amazonaws.com";

TEST(AuthConfig, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    std::string client_id;
    std::string pool_id;
    std::string domain;
    const char* error;  // nullptr: accepted
  };
  // The client id must have at least six characters after trimming and only lower-case ASCII
  // letters and digits, and must not contain "placeholder". The pool id needs an underscore,
  // though the part before it may be empty. The domain must be https with at most a single / as
  // path, and no query, fragment or user info, even empty ones. A port is allowed.
  const Case cases[] = {
      {"all good", kClient, kPool, kDomain, nullptr},
      // Client identifier.
      {"6 characters", "abc123", kPool, kDomain, nullptr},
      {"5 characters", "abc12", kPool, kDomain, kNoClient},
      {"empty", "", kPool, kDomain, kNoClient},
      {"only white space", " \t\u00a0 ", kPool, kDomain, kNoClient},
      {"hyphen", "abc-123", kPool, kDomain, kNoClient},
      {"upper-case letter", "abcD123", kPool, kDomain, kNoClient},
      {"non-ASCII letter", "abc\u00e9123", kPool, kDomain, kNoClient},
      {"white space inside", "abc 123", kPool, kDomain, kNoClient},
      {"placeholder inside", "x1placeholder2y", kPool, kDomain, kNoClient},
      {"placeholder alone", "placeholder", kPool, kDomain, kNoClient},
      // Pool id.
      {"pool without underscore", kClient, "eu-north-1Vq4Lm8Tz2", kDomain, kBadPool},
      {"empty pool", kClient, "", kDomain, kBadPool},
      {"pool starting with underscore", kClient, "_Vq4Lm8Tz2", kDomain, nullptr},
      // Domain.
      {"domain with a port", kClient, kPool, "https://auth.vemra.io:8443", nullptr},
      {"domain with a trailing slash", kClient, kPool, "https://auth.vemra.io/", nullptr},
      {"plain http", kClient, kPool, "http://auth.vemra.io", kBadDomain},
      {"path beyond /", kClient, kPool, "https://auth.vemra.io/x", kBadDomain},
      {"double slash path", kClient, kPool, "https://auth.vemra.io//", kBadDomain},
      {"query", kClient, kPool, "https://auth.vemra.io?a=b", kBadDomain},
      {"empty query", kClient, kPool, "https://auth.vemra.io?", kBadDomain},
      {"fragment", kClient, kPool, "https://auth.vemra.io#f", kBadDomain},
      {"empty fragment", kClient, kPool, "https://auth.vemra.io#", kBadDomain},
      {"user name", kClient, kPool, "https://me@auth.vemra.io", kBadDomain},
      {"password", kClient, kPool, "https://:pw@auth.vemra.io", kBadDomain},
      {"not a URL", kClient, kPool, "auth.vemra.io", kBadDomain},
      {"empty domain", kClient, kPool, "", kBadDomain},
      // Order: the first failing check decides.
      {"client and domain wrong", "abc", kPool, "http://x", kNoClient},
      {"client and pool wrong", "abc", "nopool", kDomain, kNoClient},
      {"pool and domain wrong", kClient, "nopool", "http://x", kBadPool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = AuthConfig::from_constants(c.client_id, c.pool_id, c.domain, kHostPattern);
    // nullptr marks an accepted case. Error texts are compared exactly, so the combined cases
    // prove that only the first failing check is reported.
    if (c.error == nullptr) {
      EXPECT_TRUE(got.ok()) << got.message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.message(), c.error);
    }
  }
}

TEST(AuthConfig, TrimsUnicodeWhiteSpaceFromTheClientId) {
  // Trimming covers Unicode spaces beyond ASCII: no-break space, ideographic space and paragraph
  // separator, as well as tab and newline. The "only white space" case fails because it trims to
  // nothing.
  const char* inputs[] = {"  abc123  ", "\tabc123\n", "\u00a0abc123\u00a0", "\u3000abc123\u2029"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const auto got = AuthConfig::from_constants(input, kPool, kDomain, kHostPattern);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->client_id, "abc123");
  }
}

TEST(AuthConfig, IssuerPutsTheRegionIntoTheHostAndThePoolIdAfterIt) {
  struct Case {
    const char* pool_id;
    const char* host_pattern;
    const char* issuer;
  };
  // The region is the pool id before its first underscore, so us-east-2_ab_cd gives us-east-2.
  // _Vq4Lm8Tz2 leaves the region empty, so the host gets two dots in a row. A pattern without
  // {region} is used as the host unchanged.
  const Case cases[] = {
      {"eu-north-1_Vq4Lm8Tz2", kHostPattern,
       "https://cognito-idp.eu-north-1.amazonaws.com/eu-north-1_Vq4Lm8Tz2"},
      {"_Vq4Lm8Tz2", kHostPattern, "https://cognito-idp..amazonaws.com/_Vq4Lm8Tz2"},
      {"us-east-2_ab_cd", kHostPattern, "https://cognito-idp.us-east-2.amazonaws.com/us-east-2_ab_cd"},
      // A fixed host, as in test builds.
      {"eu-north-1_Vq4Lm8Tz2", "127.0.0.3:47443", "https://127.0.0.3:47443/eu-north-1_Vq4Lm8Tz2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pool_id);
    const auto got = AuthConfig::from_constants(kClient, c.pool_id, kDomain, c.host_pattern);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->issuer, c.issuer);
  }
}

TEST(AuthConfig, EndpointsAreConcatenationsOfTheTextsAsWritten) {
  // Endpoints join the domain as written with fixed paths, so upper case survives. The key set
  // endpoint is the issuer plus /.well-known/jwks.json.
  auto plain = AuthConfig::from_constants(kClient, kPool, "https://Auth.Vemra.io", kHostPattern);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->domain, "https://Auth.Vemra.io") << "kept as written, not re-serialised";
  EXPECT_EQ(plain->authorize_endpoint(), "https://Auth.Vemra.io/oauth2/authorize");
  EXPECT_EQ(plain->token_endpoint(), "https://Auth.Vemra.io/oauth2/token");
  EXPECT_EQ(plain->key_set_endpoint(),
            "https://cognito-idp.eu-north-1.amazonaws.com/eu-north-1_Vq4Lm8Tz2/.well-known/jwks.json");

  auto slash = AuthConfig::from_constants(kClient, kPool, "https://auth.vemra.io/", kHostPattern);
  ASSERT_TRUE(slash.ok());
  // A trailing slash on the domain is kept, giving a double slash before oauth2.
  EXPECT_EQ(slash->token_endpoint(), "https://auth.vemra.io//oauth2/token");
}

TEST(AuthConfig, BuiltInConstantsLoad) {
  // load reads the built-in constants. The issuer is checked by shape only: https, ending in /pool
  // id, with the placeholder filled in.
  const auto got = AuthConfig::load();
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->client_id, vemra::build::kAuthClientId);
  EXPECT_EQ(got->domain, vemra::build::kAuthDomain);
  EXPECT_EQ(got->token_endpoint(), std::string(vemra::build::kAuthDomain) + "/oauth2/token");
  // The issuer ends in the whole pool id, behind the provider's host.
  const std::string pool_suffix = "/" + std::string(vemra::build::kAuthUserPoolId);
  EXPECT_TRUE(got->issuer.starts_with("https://"));
  EXPECT_TRUE(got->issuer.ends_with(pool_suffix)) << got->issuer;
  EXPECT_EQ(got->issuer.find('{'), std::string::npos) << "no placeholder left: " << got->issuer;
}

}  // namespace
