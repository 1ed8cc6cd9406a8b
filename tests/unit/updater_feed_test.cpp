// The updater against loopback HTTPS feeds: manifest checks, archive downloads, and the whole
// check, download, install sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "https_server.hpp"
#include "internal/archive_updater.hpp"
#include "platform/base64.hpp"
#include "internal/curl_http.hpp"
#include "platform/json.hpp"
#include "scratch_dir.hpp"
#include "update_release.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vemra::testing::HttpsServer;
using vemra::testing::read_bytes;
using vemra::testing::run_program;
using vemra::testing::ScratchDir;
using vemra::testing::write_bytes;

// Fixture: SetUp stages a release into feed/ beside an install at app/, then keeps the archive
// bytes and the base64 of their signature, which manifests and records carry into check() and
// download().
class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto release = vemra::testing::stage_release(app(), feed_dir(), scratch_.path());
    // A failed ASSERT inside stage_release only ends that call, so HasFailure() stops SetUp here
    // rather than let the test run with an empty archive and signature.
    ASSERT_FALSE(HasFailure());
    archive_ = release.archive;
    signature_ = platform::base64::encode(release.minisig);
  }

  [[nodiscard]] fs::path feed_dir() const { return scratch_ / "feed"; }
  [[nodiscard]] fs::path app() const { return scratch_ / "app"; }

  // The base64 of the .minisig file that `key` makes for feed_dir()/name, as a manifest holds it.
  std::string sign(const std::string& name, const std::string& key) {
    // The .minisig is written to the scratch folder itself, outside feed_dir(), so the feed never
    // serves it.
    return platform::base64::encode(
        vemra::testing::minisign_file(feed_dir() / name, key, scratch_ / (name + ".minisig")));
  }

  // The manifest lists only linux-x86_64, and the entry always carries the fixture's genuine
  // signature, whatever url it points at.
  void write_manifest(const std::string& version, const std::string& url) {
    platform::json::Json manifest = {
        {"version", version},
        {"notes", "Better things"},
        {"pub_date", "2026-12-14T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature_}}}}},
    };
    write_bytes(feed_dir() / "latest.json", manifest.dump());
  }

  // The time-outs leave room for TLS handshakes on a loaded machine (under the sanitizers, with every
  // test running at once); the stalled-feed test passes its own short one.
  std::unique_ptr<platform::Updater> updater(const std::string& endpoint,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto settings = vemra::testing::updater_settings(endpoint, app(), timeout);
    // Downloads are capped at 64 KiB: the staged archive passes, and DownloadFailures serves a
    // file of 64 * 1024 + 1 = 65537 bytes, one byte over.
    settings.max_archive_bytes = 64 * 1024;
    auto made = platform::make_updater(std::move(settings), nullptr);
    EXPECT_TRUE(made) << made.message();
    // On failure the EXPECT records it and a null pointer comes back, which every caller stops on
    // with ASSERT_TRUE(u).
    return made ? std::move(*made) : nullptr;
  }

  platform::UpdateRecord record(std::string url) {
    // A record that lets download() be tried against any URL without a check() first; it always
    // carries the genuine signature.
    return {.version = "1.2.3", .notes = "", .pub_date = std::nullopt, .url = std::move(url), .signature = signature_};
  }

  ScratchDir scratch_;
  std::string archive_;
  std::string signature_;
};

TEST_F(Feed, CheckDownloadInstall) {
  REQUIRE_TEST_CA();
  HttpsServer server({"files", feed_dir().string()});
  // The manifest says "v1.2.3" and the check below expects "1.2.3", so a leading "v" is accepted
  // and dropped before the comparison with 1.0.0.
  write_manifest("v1.2.3", server.origin() + "/release.tar.gz");
  auto u = updater(server.origin() + "/latest.json");
  ASSERT_TRUE(u);

  auto found = u->check();
  ASSERT_TRUE(found) << found.message();
  // check() gives a result holding an optional: ok but empty means no newer release, so both
  // levels are asserted before the dereference.
  ASSERT_TRUE(found->has_value());
  const auto& release = **found;
  EXPECT_EQ(release.version, "1.2.3");
  EXPECT_EQ(release.notes, "Better things");
  EXPECT_EQ(release.pub_date, "2026-12-14T10:00:00Z");
  EXPECT_EQ(release.url, server.origin() + "/release.tar.gz");
  EXPECT_EQ(release.signature, signature_);

  auto downloaded = u->download(release);
  ASSERT_TRUE(downloaded) << downloaded.message();
  // download() returns the archive bytes, which must match the staged archive exactly; install()
  // then takes those same bytes.
  EXPECT_EQ(*downloaded, archive_);
  auto installed = u->install(*downloaded);
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(read_bytes(app() / "bin" / "vemra"), "new version");

  // What the feed saw: the manifest asked for as JSON, both requests naming the updater.
  std::vector<platform::json::Json> requests;
  std::istringstream log(read_bytes(feed_dir() / "requests.jsonl"));
  // The "files" server appends one JSON line per request. Exactly two lines means the check and
  // the download each made a single request.
  for (std::string line; std::getline(log, line);) requests.push_back(platform::json::Json::parse(line));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/latest.json");
  EXPECT_EQ(requests[0]["accept"], "application/json");
  EXPECT_EQ(requests[0]["user_agent"], "vemra-updater/1.0.0");
  EXPECT_EQ(requests[1]["path"], "/release.tar.gz");
  EXPECT_EQ(requests[1]["user_agent"], "vemra-updater/1.0.0");
}

// Checks that find no newer release (nothing) or cannot read the feed (an error).
TEST_F(Feed, CheckOutcomes) {
  REQUIRE_TEST_CA();
  const HttpsServer files({"files", feed_dir().string()});
  const HttpsServer no_content({"status", "204"});
  const HttpsServer failing({"status", "500"});
  const HttpsServer redirecting({"redirect"});
  // The body is (1 << 20) + 1 = 1048577 bytes, one byte over 1 MiB.
  const HttpsServer oversized({"body", std::to_string((1 << 20) + 1)});
  struct Case {
    const char* name;
    // Each case holds a reference, so the servers above must outlive the vector.
    const HttpsServer& server;
    const char* manifest;  // written as latest.json when not null
    bool error;            // else: no update
  };
  // A flat manifest (url and signature at the top) is read as well as a platforms one. A version
  // not above 1.0.0 means no update. A manifest whose platforms lack linux-x86_64 is still an
  // error, even when it is older.
  const std::vector<Case> cases = {
      {"no content", no_content, nullptr, false},
      {"same version", files, R"({"version":"1.0.0","url":"https://a.example/x","signature":"s"})", false},
      {"older version", files, R"({"version":"0.9.0","url":"https://a.example/x","signature":"s"})", false},
      {"server error", failing, nullptr, true},
      {"not found", files, nullptr, true},
      {"redirected to a page that is no manifest", redirecting, nullptr, true},
      {"not a manifest", files, "<html>hello</html>", true},
      {"older version without this platform", files,
       R"({"version":"0.1.0","platforms":{"darwin-x86_64":{"url":"https://a.example/x","signature":"s"}}})", true},
      {"bad pub_date", files, R"({"version":"2.0.0","pub_date":"soon","url":"https://a.example/x","signature":"s"})",
       true},
      {"manifest too large", oversized, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // latest.json is removed first, so "not found" is not served a manifest that an earlier case
    // wrote.
    fs::remove(feed_dir() / "latest.json");
    if (c.manifest) write_bytes(feed_dir() / "latest.json", c.manifest);
    // A fresh updater for each case, pointed at that case's server.
    auto u = updater(c.server.origin() + "/latest.json");
    ASSERT_TRUE(u);
    auto result = u->check();
    // The message is printed only for an unexpected failure; an unexpected success has none.
    ASSERT_EQ(result.ok(), !c.error) << (result.ok() ? "" : result.message());
    if (result.ok()) {
      EXPECT_FALSE(result->has_value());
    }
  }
}

TEST_F(Feed, UnreachableFeedIsAnError) {
  // Nothing listens on the unused port, so the check fails without TLS. That is why this test
  // needs no test CA.
  auto u = updater("https://127.0.0.2:" + std::to_string(vemra::testing::unused_port()) + "/latest.json");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->check());
}

TEST_F(Feed, StalledFeedOrDownloadTimesOut) {
  REQUIRE_TEST_CA();
  HttpsServer server({"stall"});
  // The short time-out is passed for this test only.
  auto u = updater(server.origin() + "/latest.json", 1500ms);
  ASSERT_TRUE(u);
  for (const char* what : {"check", "download"}) {
    SCOPED_TRACE(what);
    const auto start = std::chrono::steady_clock::now();
    // download() is tried with a direct record, as check() would fail first against the stalled
    // feed.
    const bool ok = std::string(what) == "check" ? u->check().ok() : u->download(record(server.origin() + "/a")).ok();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok);
    // At least 1400 ms shows the updater waited about its 1500 ms time-out rather than failing at
    // once. Under 5 s shows it did stop, well short of the 15 s default.
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 5s);
  }
}

TEST_F(Feed, DownloadFailures) {
  REQUIRE_TEST_CA();
  // A second minisign key pair in the scratch folder (-W: no password). A signature from it must
  // not pass against the update key.
  ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key"}, scratch_.path()), 0);
  const std::string other_signature = sign("release.tar.gz", (scratch_ / "other.key").string());
  write_bytes(feed_dir() / "other.tar.gz", archive_ + "tail");
  // The archive plus "tail", signed by the real key. Paired with release.tar.gz, this is a valid
  // signature of other bytes.
  const std::string tampered_signature = sign("other.tar.gz", vemra::testing::kUpdateKey);
  write_bytes(feed_dir() / "big.tar.gz", std::string(64 * 1024 + 1, 'x'));
  // Validly signed, so only the 65537-byte size can refuse it.
  const std::string big_signature = sign("big.tar.gz", vemra::testing::kUpdateKey);

  HttpsServer files({"files", feed_dir().string()});
  HttpsServer truncated({"truncated", "1000"});
  HttpsServer failing({"status", "500"});
  // The endpoint is never fetched here; only download() is called.
  auto u = updater(files.origin() + "/latest.json");
  ASSERT_TRUE(u);

  struct Case {
    const char* name;
    platform::UpdateRecord record;
  };
  // Copies a genuine record and swaps its signature, so each case differs from the accepted
  // download in one field.
  auto with_signature = [&](std::string url, std::string signature) {
    auto r = record(std::move(url));
    r.signature = std::move(signature);
    return r;
  };
  const std::vector<Case> cases = {
      {"signed by another key", with_signature(files.origin() + "/release.tar.gz", other_signature)},
      {"signature of other bytes", with_signature(files.origin() + "/release.tar.gz", tampered_signature)},
      {"signature not base64", with_signature(files.origin() + "/release.tar.gz", "%%%")},
      {"signature the raw .minisig text",
       with_signature(files.origin() + "/release.tar.gz", *platform::base64::decode(signature_))},
      {"signature base64 of garbage", with_signature(files.origin() + "/release.tar.gz", "Z2FyYmFnZQ==")},
      {"truncated transfer", record(truncated.origin() + "/release.tar.gz")},
      {"server error", record(failing.origin() + "/release.tar.gz")},
      {"missing archive", record(files.origin() + "/none.tar.gz")},
      {"archive over the cap", with_signature(files.origin() + "/big.tar.gz", big_signature)},
      {"plain http", record("http://127.0.0.2:" + std::to_string(files.port()) + "/release.tar.gz")},
      {"not a URL", record("release.tar.gz")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(u->download(c.record));
  }
  // The same server and key do deliver the genuine archive.
  auto genuine = u->download(record(files.origin() + "/release.tar.gz"));
  ASSERT_TRUE(genuine) << genuine.message();
  EXPECT_EQ(*genuine, archive_);
}

}  // namespace
