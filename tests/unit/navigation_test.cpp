#include "navigation.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/acl.hpp"
#include "platform/builtin_origin.hpp"
#include "quick_ask.hpp"
#include "source_files.hpp"
#include "vemra/build_constants.hpp"

namespace vemra::navigation {
// Lets failures name the decision instead of dumping its bytes.
void PrintTo(NavigationDecision d, std::ostream* os) {
  switch (d) {
    case NavigationDecision::Load: *os << "Load"; return;
    case NavigationDecision::OpenExternally: *os << "OpenExternally"; return;
    case NavigationDecision::Block: *os << "Block"; return;
  }
  *os << "?";
}
}  // namespace vemra::navigation

namespace nav = vemra::navigation;
using nav::NavigationDecision;
using platform::url::Url;

namespace {

constexpr auto Load = NavigationDecision::Load;
constexpr auto External = NavigationDecision::OpenExternally;
constexpr auto Block = NavigationDecision::Block;

const std::string kOrigin = "https://web.example";

Url parse(const std::string& text) {
  auto url = platform::url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

// The hosted sign-in host as a URL authority, whatever this build's constant is.
std::string auth_host() {
  const auto domain = platform::url::parse(vemra::build::kAuthDomain);
  EXPECT_TRUE(domain && domain->host) << vemra::build::kAuthDomain;
  return domain && domain->host ? platform::url::serialize_host(*domain->host) : "";
}

const std::string kGoogle(vemra::build::kGoogleSignInHost);

struct ClassifyCase {
  std::string url;
  std::string origin;
  bool allow_loopback;
  NavigationDecision expected;
};

void check(const std::vector<ClassifyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with origin " + c.origin +
                 (c.allow_loopback ? " (loopback allowed)" : ""));
    const Url origin = parse(c.origin);
    const auto by_text = nav::classify(c.url, origin, c.allow_loopback);
    EXPECT_EQ(by_text, c.expected);
    if (const auto parsed = platform::url::parse(c.url)) {
      EXPECT_EQ(nav::classify(*parsed, origin, c.allow_loopback), by_text);
    }
  }
}

TEST(Classify, BuiltinPages) {
  check({
      {platform::builtin_url("index.html"), kOrigin, false, Load},
      {"vemra://localhost", kOrigin, false, Load},
      {"vemra://localhost/quick-ask.html?x=1#top", kOrigin, false, Load},
      // An explicit port leaves rule 1; as a custom scheme it is then blocked.
      {"vemra://localhost:8080/index.html", kOrigin, false, Block},
      {"vemra://localhost:80/index.html", kOrigin, false, Block},
      // So do a user name or a password.
      {"vemra://user@localhost/index.html", kOrigin, false, Block},
      {"vemra://u:p@localhost/index.html", kOrigin, false, Block},
      {"vemra://:p@localhost/index.html", kOrigin, false, Block},
      {"vemra://other/index.html", kOrigin, false, Block},
      {"vemra://localhost.evil.example/index.html", kOrigin, false, Block},
      {"vemra:index.html", kOrigin, false, Block},
      // The "<name>.localhost" form is never served here and earns nothing from its name.
      {"http://x.localhost/index.html", kOrigin, false, Block},
      {"http://app.localhost/", kOrigin, true, Block},
      {"https://x.localhost/index.html", kOrigin, false, Load},
      {"http://localhost/index.html", kOrigin, false, Block},
  });
}

// What the main window loads as a built-in page, what the bar accepts as its page and what the
// permission table trusts as built-in are one rule.
TEST(Classify, BuiltinPagesAreTheOnesTheBarAndThePermissionTableTrust) {
  const test_files::AclFiles files;
  const std::vector<std::string_view> manifests(files.manifests.begin(), files.manifests.end());
  const std::vector<std::string_view> capabilities(files.capabilities.begin(), files.capabilities.end());
  auto authority = platform::acl::Authority::build(manifests, capabilities);
  ASSERT_TRUE(authority.ok()) << authority.message();
  struct Case {
    std::string url;
    bool builtin;
  };
  const std::vector<Case> cases = {
      {"vemra://localhost/index.html", true},
      {"vemra://localhost", true},
      {"VEMRA://localhost/quick-ask.html?x=1#top", true},
      {"vemra://localhost:/index.html", true},  // an empty port is no port
      {"vemra://localhost:8080/index.html", false},
      {"vemra://localhost:0/", false},
      {"vemra://user@localhost/index.html", false},
      {"vemra://:secret@localhost/", false},
      {"vemra://user:secret@localhost:1/", false},
      {"vemra://LOCALHOST/", false},
      {"vemra://127.0.0.1/", false},
      {"vemra:/localhost/", false},
      {"vemra:localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = platform::url::parse(c.url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(platform::is_builtin_page(*parsed), c.builtin);
    EXPECT_EQ(nav::classify(c.url, parse(kOrigin), false), c.builtin ? Load : Block);
    EXPECT_EQ(vemra::quick_ask::is_bundled_page(c.url), c.builtin);
    EXPECT_EQ(authority->check("probe_web_app", "main", c.url).ok(), c.builtin);
  }
}

TEST(Classify, WebOrigin) {
  check({
      {"https://web.example/", kOrigin, false, Load},
      {"https://web.example/app/page?q=1#f", kOrigin, false, Load},
      {"https://web.example:443/app", kOrigin, false, Load},
      {"HTTPS://WEB.EXAMPLE/", kOrigin, false, Load},
      {"https://user@web.example/", kOrigin, false, Block},
      {"https://:secret@web.example/", kOrigin, false, Block},
      {"https://user:secret@web.example/", kOrigin, false, Block},
      {"http://web.example/", kOrigin, false, Block},
      {"wss://web.example/", kOrigin, false, Block},
      // Another port or a subdomain is not the origin: an ordinary https page.
      {"https://web.example:8443/", kOrigin, false, Load},
      {"https://sub.web.example/", kOrigin, false, Load},
      // The test build's loopback web origin is not one of the two exempt hosts.
      {"https://127.0.0.2:47443/", "https://127.0.0.2:47443", false, Load},
      {"https://127.0.0.2:47444/", "https://127.0.0.2:47443", false, Load},
      // A blob URL takes the origin of the URL inside it.
      {"blob:https://web.example/0b7e-11", kOrigin, false, Load},
  });
}

TEST(Classify, LoopbackWebOrigin) {
  check({
      {"http://localhost:3000/", "http://localhost:3000", false, Block},
      {"http://localhost:3000/", "http://localhost:3000", true, Load},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173", false, Block},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173", true, Load},
      // Rule 2 decides before rule 3 would load an https page.
      {"https://localhost/", "https://localhost", false, Block},
      {"https://localhost/", "https://localhost", true, Load},
      // Outside the loopback origin the later rules judge, whatever the flag.
      {"http://localhost:3001/", "http://localhost:3000", true, Block},
      {"https://web.example/", "http://localhost:3000", false, Load},
      {"http://user@localhost:3000/", "http://localhost:3000", true, Block},
      // Only those two host texts are exempt.
      {"http://127.0.0.3:80/", "http://127.0.0.3", false, Load},
  });
}

TEST(Classify, ByScheme) {
  check({
      {"about:blank", kOrigin, false, Load},
      {"about:srcdoc", kOrigin, false, Load},
      {"data:text/html,<p>hi</p>", kOrigin, false, Load},
      {"blob:https://other.example/0b7e-11", kOrigin, false, Load},
      {"blob:null/0b7e-11", kOrigin, false, Load},
      {"mailto:someone@example.com", kOrigin, false, External},
      {"MAILTO:someone@example.com?subject=hi", kOrigin, false, External},
      {"javascript:alert(1)", kOrigin, false, Block},
      {"file:///etc/passwd", kOrigin, false, Block},
      {"http://example.com/", kOrigin, false, Block},
      {"http://web.example.evil/", kOrigin, false, Block},
      {"ftp://example.com/file", kOrigin, false, Block},
      {"ws://example.com/", kOrigin, false, Block},
      {"vemra-desktop://auth/callback?code=x", kOrigin, false, Block},
      {"tel:+15550100", kOrigin, false, Block},
      {"x-custom:whatever", kOrigin, false, Block},
      // Text without a scheme.
      {"", kOrigin, false, Block},
      {"not a url", kOrigin, false, Block},
      {"/relative/path", kOrigin, false, Block},
      {"//example.com/", kOrigin, false, Block},
      {"https://exa mple.com/", kOrigin, false, Block},
  });
}

TEST(Classify, HttpsAndTheSignInHosts) {
  const std::string auth = auth_host();
  check({
      {"https://example.com/", kOrigin, false, Load},
      {"https://example.com:8443/a?b#c", kOrigin, false, Load},
      {"https://user@example.com/", kOrigin, false, Block},
      {"https://:pw@example.com/", kOrigin, false, Block},
      // The sign-in hosts open in the browser, port and path notwithstanding.
      {"https://" + auth + "/oauth2/authorize?x=1", kOrigin, false, External},
      {"https://" + auth + ":9443/login", kOrigin, false, External},
      {"https://" + kGoogle + "/o/oauth2/v2/auth", kOrigin, false, External},
      {"https://" + kGoogle + ":443/", kOrigin, false, External},
      {"https://ACCOUNTS.GOOGLE.COM/", kOrigin, false, External},
      {"https://user@" + kGoogle + "/", kOrigin, false, Block},
      {"https://u:p@" + auth + "/", kOrigin, false, Block},
      {"http://" + kGoogle + "/", kOrigin, false, Block},
      {"http://" + auth + "/", kOrigin, false, Block},
      // Whole-host equality: subdomains and look-alikes are ordinary https hosts.
      {"https://login." + kGoogle + "/", kOrigin, false, Load},
      {"https://" + kGoogle + ".evil.example/", kOrigin, false, Load},
      {"https://evil" + kGoogle + "/", kOrigin, false, Load},
      {"https://accounts.google.co/", kOrigin, false, Load},
      {"https://accounts-google.com/", kOrigin, false, Load},
      {"https://evil.example/" + kGoogle, kOrigin, false, Load},
      {"https://evil.example/?next=https://" + kGoogle, kOrigin, false, Load},
  });
}

TEST(IsAppOrigin, SameTupleOriginWithoutCredentials) {
  struct Case {
    std::string url;
    std::string origin;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://web.example/any/path?q#f", kOrigin, true},
      {"https://web.example:443/", kOrigin, true},
      {"https://web.example/", "https://web.example:443/other", true},
      {"https://web.example:444/", kOrigin, false},
      {"http://web.example/", kOrigin, false},
      {"https://sub.web.example/", kOrigin, false},
      {"https://user@web.example/", kOrigin, false},
      {"https://:pw@web.example/", kOrigin, false},
      {"blob:https://web.example/id", kOrigin, true},
      {"blob:https://other.example/id", kOrigin, false},
      {"data:text/plain,x", kOrigin, false},
      {"about:blank", kOrigin, false},
      // Opaque origins equal nothing, not even the same URL.
      {"data:text/plain,x", "data:text/plain,x", false},
      {"vemra://localhost/index.html", "vemra://localhost/index.html", false},
      {"not a url", kOrigin, false},
      {"", kOrigin, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " vs " + c.origin);
    EXPECT_EQ(nav::is_app_origin(c.url, parse(c.origin)), c.expected);
  }
}

TEST(OpensExternally, MailtoAndHttpsWithoutCredentials) {
  struct Case {
    std::string url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.com", true},
      {"https://example.com/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://" + kGoogle + "/", true},
      {"https://user@example.com/", false},
      {"https://:pw@example.com/", false},
      {"http://example.com/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"vemra://localhost/index.html", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(nav::opens_externally(c.url), c.expected);
    if (const auto parsed = platform::url::parse(c.url)) {
      EXPECT_EQ(nav::opens_externally(*parsed), c.expected);
    }
  }
}

TEST(Classify, SameAnswersFromManyThreads) {
  const Url origin = parse(kOrigin);
  const std::vector<std::pair<std::string, NavigationDecision>> cases = {
      {"https://" + kGoogle + "/", External},
      {"https://" + auth_host() + "/", External},
      {"https://web.example/", Load},
      {"http://example.com/", Block},
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const auto& [url, expected] = cases[(t + i) % cases.size()];
        if (nav::classify(url, origin, false) != expected) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
