// WHATWG URL parser: the WPT conformance data, plus the cases it does not spell out.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url.hpp"

namespace url = platform::url;

namespace {

// One line of the main fields, or "failure", added to mismatch reports.
std::string describe(const std::optional<url::Url>& parsed) {
  if (!parsed) return "failure";
  auto f = parsed->fields();
  return "href=" + f.href + " origin=" + f.origin + " host=" + f.host + " pathname=" +
         f.pathname + " search=" + f.search + " hash=" + f.hash;
}

// Compares every field the case has; returns the first difference, or "" when all agree.
std::string compare(const nlohmann::json& expected, const std::optional<url::Url>& parsed) {
  // For a failure case, only whether parsing failed is compared.
  if (expected.value("failure", false)) return parsed ? "parsed, expected failure" : "";
  if (!parsed) return "failed, expected href " + expected.at("href").get<std::string>();
  auto f = parsed->fields();
  const std::pair<const char*, const std::string*> fields[] = {
      {"href", &f.href},         {"origin", &f.origin},     {"protocol", &f.protocol},
      {"username", &f.username}, {"password", &f.password}, {"host", &f.host},
      {"hostname", &f.hostname}, {"port", &f.port},         {"pathname", &f.pathname},
      {"search", &f.search},     {"hash", &f.hash}};
  // Fields a case does not list are skipped. Only the first mismatch is returned, so each case
  // produces at most one report line.
  for (const auto& [name, value] : fields) {
    if (!expected.contains(name)) continue;
    auto want = expected.at(name).get<std::string>();
    if (want != *value) return std::string(name) + ": got \"" + *value + "\", want \"" + want + "\"";
  }
  return "";
}

// VEMRA_WPT_URL_DATA names the data file. Each mismatch goes to ADD_FAILURE, so every case runs
// and the totals show how many passed.
TEST(UrlWpt, EveryCaseOfUrltestdata) {
  std::ifstream file(VEMRA_WPT_URL_DATA);
  ASSERT_TRUE(file) << "cannot open " << VEMRA_WPT_URL_DATA;
  auto data = nlohmann::json::parse(file);

  int cases = 0, passed = 0;
  for (const auto& item : data) {
    // The data array mixes plain strings among the case objects; only objects are counted.
    if (!item.is_object()) continue;  // comments
    ++cases;
    auto input = item.at("input").get<std::string>();
    std::optional<url::Url> parsed;
    // A null base means the input is parsed with no base at all.
    if (item.at("base").is_null()) {
      parsed = url::parse(input);
    } else {
      parsed = url::parse(input, item.at("base").get<std::string>());
    }
    auto difference = compare(item, parsed);
    if (!difference.empty()) {
      ADD_FAILURE() << "input \"" << input << "\" base " << item.at("base") << ": " << difference
                    << "\n  got " << describe(parsed);
    } else {
      ++passed;
    }
  }
  // A floor on the case count catches a truncated or wrong data file that would otherwise pass
  // trivially.
  EXPECT_GT(cases, 800);
  EXPECT_EQ(passed, cases);
  std::cout << "WPT urltestdata: " << cases << " cases, " << passed << " passed\n";
}

// ---------------------------------------------------------------------------------------------

TEST(Url, QueryAndFragmentKeepPresentButEmptyApartFromAbsent) {
  struct Case {
    const char* input;
    std::optional<std::string> query, fragment;
    const char* href;
  };
  const Case cases[] = {
      {"http://h/", std::nullopt, std::nullopt, "http://h/"},
      {"http://h/?", "", std::nullopt, "http://h/?"},
      {"http://h/#", std::nullopt, "", "http://h/#"},
      {"http://h/?#", "", "", "http://h/?#"},
      {"http://h/?a#b", "a", "b", "http://h/?a#b"},
      {"sc:x?#", "", "", "sc:x?#"},
      {"sc:x", std::nullopt, std::nullopt, "sc:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->query, c.query);
    EXPECT_EQ(parsed->fragment, c.fragment);
    EXPECT_EQ(parsed->href(), c.href);
    // The URL API getters do not tell the two apart; the record and href do.
    EXPECT_EQ(parsed->search(), c.query && !c.query->empty() ? "?" + *c.query : "");
    EXPECT_EQ(parsed->hash(), c.fragment && !c.fragment->empty() ? "#" + *c.fragment : "");
  }
  auto with_fragment = url::parse("http://h/p?q#f");
  ASSERT_TRUE(with_fragment);
  // Serialising with the fragment excluded keeps the query and drops "#f".
  EXPECT_EQ(with_fragment->serialize(/*exclude_fragment=*/true), "http://h/p?q");
}

// The last '@' separates the credentials, so "p@ss" is the password with its '@' encoded. "." is
// dropped and ".." removes "b", leaving ["a","c;d"]. Port 8443 is not the https default, so it
// stays.
TEST(Url, RawFieldsOfAParsedUrl) {
  auto parsed = url::parse("HTTPS://us%65r:p@ss@[::1]:8443/a/./b/../c;d?x=1#top");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  // The username keeps "%65" as written; the parser does not decode existing escapes.
  EXPECT_EQ(parsed->username, "us%65r");
  EXPECT_EQ(parsed->password, "p%40ss");
  EXPECT_TRUE(parsed->includes_credentials());
  ASSERT_TRUE(parsed->host);
  EXPECT_EQ(*parsed->host, (url::Host{url::IPv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}}));
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_FALSE(parsed->has_opaque_path());
  EXPECT_EQ(std::get<0>(parsed->path), (std::vector<std::string>{"a", "c;d"}));
  EXPECT_EQ(parsed->host_text(), "[::1]:8443");
  EXPECT_EQ(parsed->protocol(), "https:");

  // Without "//" after the scheme there is no host, and the rest becomes an opaque path with its
  // case kept.
  auto opaque = url::parse("mailto:Someone@Example.com");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(std::get<1>(opaque->path), "Someone@Example.com");
}

TEST(Url, HostileInputsNeitherCrashNorHang) {
  struct Case {
    std::string name, input;
    std::optional<std::string> href;  // nullopt: must fail
  };
  std::string slashes(1 << 20, '/');
  std::string dot_dots;
  for (int i = 0; i < 100000; ++i) dot_dots += "../";
  std::string many_labels;
  for (int i = 0; i < 100000; ++i) many_labels += "a.";
  std::string accented_labels, punycode_labels;
  for (int i = 0; i < 10000; ++i) {
    accented_labels += "\xC3\xA9.";  // U+00E9
    punycode_labels += "xn--9ca.";
  }
  // The ports show the limit: leading zeros are fine as long as the value stays at most 65535, and
  // 65536 fails.
  const Case cases[] = {
      {"1 MB of slashes", "http://h" + slashes, "http://h" + slashes},
      {"deep ../", "http://h/" + dot_dots + "x", "http://h/x"},
      {"deep ../ with a base", dot_dots + "x", "http://b/x"},
      {"huge port", "http://h:" + std::string(100000, '9') + "/", std::nullopt},
      {"port 65536", "http://h:65536/", std::nullopt},
      {"port 65535 with leading zeros", "http://h:000065535/", "http://h:65535/"},
      {"huge IPv4 number", "http://" + std::string(100000, '9'), std::nullopt},
      {"huge hex IPv4", "http://0x" + std::string(100000, 'f'), std::nullopt},
      {"many labels", "http://" + many_labels + "com/", "http://" + many_labels + "com/"},
      {"long IPv6", "http://[" + std::string(100000, ':') + "]/", std::nullopt},
      {"many internationalised labels", "http://" + accented_labels + "com/",
       "http://" + punycode_labels + "com/"},
      {"invalid UTF-8 in path", "http://h/\xFF\xFE", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"invalid UTF-8 in host", "http://\xFF/", std::nullopt},
      {"truncated sequence in fragment", "http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},
      {"surrogate bytes in query", "http://h/?\xED\xA0\x80", "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"overlong slash", "http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"invalid UTF-8 in opaque path", "sc:\x80", "sc:%EF%BF%BD"},
      {"percent-encoded invalid UTF-8 host", "http://%FF/", std::nullopt},
      {"NUL byte in path", std::string("http://h/a\0b", 12), "http://h/a%00b"},
      {"NUL byte in host", std::string("http://a\0b/", 11), std::nullopt},
      {"NUL byte in an internationalised host", std::string("http://\0\xC3\xA9.com/", 15),
       std::nullopt},
      {"only controls: the base itself", std::string("\x01\x02 \t\n", 5), "http://b/c/d"},
  };
  auto base = url::parse("http://b/c/d");
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = url::parse(c.input, &*base);
    ASSERT_EQ(parsed.has_value(), c.href.has_value()) << describe(parsed).substr(0, 200);
    if (c.href) {
      EXPECT_EQ(parsed->href(), *c.href);
    }
  }
  // With no base, an empty input and one that is empty after stripping both fail.
  EXPECT_FALSE(url::parse(""));
  EXPECT_FALSE(url::parse("\x01 \t"));
}

// The opaque flag skips lowercasing, IPv4 and IDNA, so "EXAMPLE.com" keeps its case there and a
// space is rejected. For example, "0x7f.1" gives 127 as the first byte and 1 fills the last three;
// "017700000001" is octal 0177·2^24 + 1, which is 127.0.0.1.
TEST(UrlHost, NumberFormsAndSerialisation) {
  struct Case {
    const char* input;
    bool is_opaque;
    std::optional<std::string> serialized;
  };
  // More IPv4 rules: the last part may fill every remaining byte, so 65535 becomes 255.255.
  // 4294967296 is 2^32, one past the range. A host ending in a number-like label ("foo.09",
  // "foo.0x") must parse as IPv4 or fail. In IPv6 the longest zero run of at least two is
  // compressed.
  const Case cases[] = {
      {"0x7f.1", false, "127.0.0.1"},
      {"017700000001", false, "127.0.0.1"},
      {"4294967295", false, "255.255.255.255"},
      {"4294967296", false, std::nullopt},
      {"1.2.3.4.5", false, std::nullopt},
      {"1.2.3.4.", false, "1.2.3.4"},
      {"1.256.3.4", false, std::nullopt},
      {"1.2.65535", false, "1.2.255.255"},
      {"0x", false, "0.0.0.0"},
      {"09", false, std::nullopt},
      {"foo.09", false, std::nullopt},
      {"foo.0x", false, std::nullopt},
      {"foo.1a", false, "foo.1a"},
      {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
      {"[0:0:0:0:0:0:0:0]", false, "[::]"},
      {"[1:0:1:0:1:0:1:0]", false, "[1:0:1:0:1:0:1:0]"},
      {"[::ffff:1.2.3.4]", false, "[::ffff:102:304]"},
      {"[ABCD::]", false, "[abcd::]"},
      {"[::1", false, std::nullopt},
      {"[1::2::3]", false, std::nullopt},
      {"[::1.2.3]", false, std::nullopt},
      {"EXAMPLE.com", false, "example.com"},
      {"EXAMPLE.com", true, "EXAMPLE.com"},
      {"a b", true, std::nullopt},
      {"%41.com", false, "a.com"},
      {"a%zz", false, std::nullopt},
      {"\xC3\xA9-.x", false, "xn----9fa.x"},  // CheckHyphens is false
      {"-\xC3\xA9.ab--c", false, "xn----bga.ab--c"},
      // Those A-labels read back as themselves, so a serialised host parses again.
      {"xn----9fa.x", false, "xn----9fa.x"},
      {"XN---P-HIA", false, "xn---p-hia"},  // "-p\u00DF"
      // '$' is valid without the STD3 rules, so it stays a basic code point of the A-label, and
      // that A-label reads back as the same host.
      {"4---$ut\xD8\x97tt7", false, "xn--4---$uttt7-73m"},
      {"xn--4---$uttt7-73m", false, "xn--4---$uttt7-73m"},
      {"\xE2\x98\x83", false, "xn--n3h"},  // U+2603: valid in UTS #46, not in IDNA2008
      {"a..b\xC3\xA9", false, "a..xn--b-bga"},  // empty labels: VerifyDnsLength is false
      {"xn--zca.COM", false, "xn--zca.com"},
      {"xn--a.com", false, std::nullopt},
      {"a\xE3\x80\x82" "b", false, "a.b"},  // U+3002 is a label separator
  };
  // serialize_host is compared only on success; on failure the host's serialisation goes into the
  // assertion message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto host = url::parse_host(c.input, c.is_opaque);
    ASSERT_EQ(host.has_value(), c.serialized.has_value())
        << (host ? url::serialize_host(*host) : "failure");
    if (host) {
      EXPECT_EQ(url::serialize_host(*host), *c.serialized);
    }
  }
}

// The default port 443, letter case, IPv4 forms and credentials do not change an origin, and a
// blob URL takes the origin of its inner URL. Opaque origins never match, even for identical text.
TEST(UrlOrigin, SameOriginComparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://a.com/x", "https://a.com:443/y?z", true},
      {"https://A.COM", "https://a.com", true},
      {"http://a.com", "https://a.com", false},
      {"https://a.com:8443", "https://a.com", false},
      {"https://a.com", "https://b.a.com", false},
      {"http://1.2.3.4/", "http://0x01020304/", true},
      {"http://[::1]:80/", "http://[0:0::1]/", true},
      {"blob:https://a.com/uuid", "https://a.com/", true},
      {"https://user:pw@a.com/", "https://a.com/", true},
      {"data:,x", "data:,x", false},     // opaque
      {"file:///a", "file:///a", false},  // opaque
      {"sc://a/", "sc://a/", false},      // opaque
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = url::parse(c.a);
    auto b = url::parse(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(url::same_origin(a->origin_tuple(), b->origin_tuple()), c.same);
  }
  // An opaque origin serialises as "null".
  auto opaque = url::parse("data:text/plain,hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->origin_tuple().opaque);
  EXPECT_EQ(opaque->origin(), "null");
  auto tuple = url::parse("wss://Example.org:444/chat");
  ASSERT_TRUE(tuple);
  auto origin = tuple->origin_tuple();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "wss");
  EXPECT_EQ(origin.host, url::Host{url::Domain{"example.org"}});
  EXPECT_EQ(origin.port, 444);
  EXPECT_EQ(origin.serialize(), "wss://example.org:444");
}

// basic_parse with a state changes the parsed URL in place and returns whether the input was
// accepted. href then shows the change, or an unchanged URL.
TEST(UrlStateOverride, RunsAsTheUrlApiSettersDo) {
  struct Case {
    const char* start;
    url::State state;
    const char* input;
    bool ok;
    const char* href;
  };
  // Moving between special and non-special schemes, or to file while credentials are set, is
  // accepted but changes nothing. Setting a port equal to the scheme's default drops it. A port
  // stops at its first non-digit, and the Hostname state refuses a port. A file host of
  // "localhost" becomes empty.
  const Case cases[] = {
      {"http://example.com:8080/", url::State::SchemeStart, "https:", true,
       "https://example.com:8080/"},
      {"http://example.com:443/", url::State::SchemeStart, "https:", true, "https://example.com/"},
      {"http://example.com/", url::State::SchemeStart, "foo:", true, "http://example.com/"},
      {"sc://x/", url::State::SchemeStart, "http:", true, "sc://x/"},
      {"http://u@example.com/", url::State::SchemeStart, "file:", true, "http://u@example.com/"},
      {"http://example.com/", url::State::SchemeStart, "1http:", false, "http://example.com/"},
      {"https://example.com:8080/", url::State::Port, "443", true, "https://example.com/"},
      {"https://example.com/", url::State::Port, "81abc", true, "https://example.com:81/"},
      {"https://example.com/", url::State::Port, "99999", false, "https://example.com/"},
      {"https://example.com/p", url::State::Host, "other.org:81", true, "https://other.org:81/p"},
      {"https://example.com/", url::State::Hostname, "other.org:81", false,
       "https://example.com/"},
      {"https://example.com/", url::State::Hostname, "Other.ORG", true, "https://other.org/"},
      {"file:///x", url::State::Host, "localhost", true, "file:///x"},
      {"file:///x", url::State::Host, "server", true, "file://server/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " <- " + c.input);
    auto parsed = url::parse(c.start);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(url::basic_parse(c.input, nullptr, *parsed, c.state), c.ok);
    EXPECT_EQ(parsed->href(), c.href);
  }

  // The pathname, search and hash setters empty the part first, then parse into it.
  auto target = url::parse("https://example.com/old?q#f");
  ASSERT_TRUE(target);
  // The pathname, search and hash parts are each emptied before parsing into them, as the setters
  // do; otherwise the new path would be appended to "old".
  std::get<0>(target->path).clear();
  EXPECT_TRUE(url::basic_parse("/a/../b c", nullptr, *target, url::State::PathStart));
  target->query = "";
  EXPECT_TRUE(url::basic_parse("x y#z'", nullptr, *target, url::State::Query));
  target->fragment = "";
  EXPECT_TRUE(url::basic_parse("f g", nullptr, *target, url::State::Fragment));
  // ".." removes "a". The query set encodes the space, '#' and '\'', and the fragment encodes its
  // space.
  EXPECT_EQ(target->href(), "https://example.com/b%20c?x%20y%23z%27#f%20g");
}

}  // namespace
