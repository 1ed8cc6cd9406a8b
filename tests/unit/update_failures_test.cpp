// Update failures as the page and the log see them: the program's logic over the fake application,
// with the real updater against loopback HTTPS feeds and a scratch install folder. The page gets
// its fixed texts; standard error gets one "vemra: …" line with the cause, never the feed's query
// (tokens ride there) or the signature.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "file_modes.hpp"
#include "https_server.hpp"
#include "internal/archive_updater.hpp"
#include "platform/base64.hpp"
#include "internal/curl_http.hpp"
#include "platform/json.hpp"
#include "scratch_dir.hpp"
#include "update_release.hpp"
#include "updates.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Result;
using vemra::testing::HttpsServer;
using vemra::testing::read_bytes;
using vemra::testing::ScratchDir;
using vemra::testing::write_bytes;

constexpr const char* kFeedSecret = "feed-token-5f1c";
constexpr const char* kArchiveSecret = "archive-token-9ad2";
constexpr const char* kCheckFailed = "Could not check for updates";
constexpr const char* kInstallFailed = "Update could not be installed. Vemra will keep running.";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpdateFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto release = vemra::testing::stage_release(install_dir(), feed_dir(), scratch_.path());
    ASSERT_FALSE(HasFailure());
    archive_ = release.archive;
    signature_text_ = release.minisig;
    signature_ = platform::base64::encode(signature_text_);
  }

  // A newly started application, configured for updates.
  void start_app() {
    app_ = std::make_unique<fake::FakeApp>(scratch_ / "fake");
    app_->set_context("1.0.0", {{"updater", {{"endpoints", {"https://feed/desktop/latest.json"}}, {"pubkey", "k"}}}});
    ASSERT_TRUE(app_->manage(std::make_shared<vemra::PendingUpdate>()).ok());
  }

  void TearDown() override { fs::permissions(scratch_ / "opt", fs::perms::owner_all); }

  [[nodiscard]] fs::path feed_dir() const { return scratch_ / "feed"; }
  [[nodiscard]] fs::path install_dir() const { return scratch_ / "opt" / "vemra"; }

  // The fake builds the real updater for `endpoint` (as the GTK application builds it from its
  // settings).
  void use_updater(std::string endpoint, fs::path install) {
    app_->set_updater_factory([this, endpoint = std::move(endpoint), install = std::move(install)] {
      return platform::make_updater(vemra::testing::updater_settings(endpoint, install, std::chrono::seconds(15)), nullptr);
    });
  }

  // The feed's manifest names the archive with a token in its query, as signed-URL stores do.
  void publish(const HttpsServer& server, const std::string& archive_bytes) {
    write_bytes(feed_dir() / "release.tar.gz", archive_bytes);
    platform::json::Json manifest = {
        {"version", "1.2.3"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.origin() + "/release.tar.gz?key=" + kArchiveSecret}, {"signature", signature_}}}}},
    };
    write_bytes(feed_dir() / "latest.json", manifest.dump());
  }

  [[nodiscard]] std::string endpoint(const HttpsServer& server) const {
    return server.origin() + "/latest.json?channel=stable&token=" + kFeedSecret;
  }

  // What the log may never hold.
  void expect_nothing_secret(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      for (const std::string& secret : {std::string(kFeedSecret), std::string(kArchiveSecret), std::string("token="),
                                       std::string("?key="), signature_}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
      for (const auto& signature_line : lines_of(signature_text_)) {
        EXPECT_EQ(line.find(signature_line), std::string::npos) << line;
      }
    }
  }

  ScratchDir scratch_;
  std::string archive_;
  std::string signature_text_;  // the .minisig file
  std::string signature_;       // its base64, as the manifest carries it
  std::unique_ptr<fake::FakeApp> app_;
};

// A failing check, a tampered archive and an install folder that cannot be replaced (the folder
// above it is not writable: held to the permission bits), which is found before the archive is
// fetched.
TEST_F(UpdateFailures, PageKeepsItsTextAndTheLogGetsOneLineWithTheCause) {
  REQUIRE_TEST_CA();
  if (vemra::testing::rerun_held_to_file_modes()) return;
  const HttpsServer files({"files", feed_dir().string()});
  const HttpsServer failing({"status", "500"});
  std::string tampered = archive_;
  tampered[tampered.size() / 2] ^= 0x01;

  struct Case {
    const char* name;
    const HttpsServer& feed;
    std::string served;  // the archive's bytes on the feed
    bool read_only_parent;
    const char* check_error;    // nullptr: the check finds 1.2.3 and the install is tried
    std::vector<std::string> cause;  // what the one line holds
    int archive_requests;            // that reach the feed
  };
  const std::vector<Case> cases = {
      {"feed answers 500", failing, archive_, false, kCheckFailed,
       {"vemra: could not check for updates: ", "status 500"}, 0},
      {"tampered archive", files, tampered, false, nullptr,
       {"vemra: the update to 1.2.3 could not be installed: ", "signature check of the archive release.tar.gz failed"},
       1},
      {"install folder cannot be replaced", files, archive_, true, nullptr,
       {"vemra: the update to 1.2.3 could not be installed: ",
        "The folder " + install_dir().string() + " cannot be replaced", "Permission denied"},
       0},
  };
  const auto archive_requests = [this] {
    int count = 0;
    for (const auto& line : lines_of(read_bytes(feed_dir() / "requests.jsonl"))) {
      count += platform::json::Json::parse(line).at("path").get<std::string>().starts_with("/release.tar.gz");
    }
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_app();
    publish(files, c.served);
    use_updater(endpoint(c.feed), install_dir());
    if (c.read_only_parent) fs::permissions(scratch_ / "opt", fs::perms(0555));
    const std::string before = read_bytes(install_dir() / "bin" / "vemra");
    const int fetched = archive_requests();

    ::testing::internal::CaptureStderr();
    auto checked = vemra::updates::check_on_request(*app_);
    std::optional<Result<void>> installed;
    if (checked.ok()) installed = vemra::updates::install(*app_);
    const auto lines = lines_of(::testing::internal::GetCapturedStderr());
    fs::permissions(scratch_ / "opt", fs::perms::owner_all);

    if (c.check_error) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.message(), c.check_error);
    } else {
      ASSERT_TRUE(checked.ok()) << checked.message();
      EXPECT_EQ(vemra::updates::to_json(checked.value()).dump(), R"({"available":true,"version":"1.2.3"})");
      ASSERT_TRUE(installed.has_value());
      ASSERT_FALSE(installed->ok());
      EXPECT_EQ(installed->message(), kInstallFailed);
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(c.cause.front())) << lines[0];
    for (const auto& part : c.cause) EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
    expect_nothing_secret(lines);
    EXPECT_EQ(read_bytes(install_dir() / "bin" / "vemra"), before);
    EXPECT_EQ(archive_requests() - fetched, c.archive_requests);
  }
}

// The same feed and folder do install: the failures above are the causes named, not the setup.
TEST_F(UpdateFailures, GenuineReleaseInstallsWithoutALogLine) {
  REQUIRE_TEST_CA();
  const HttpsServer files({"files", feed_dir().string()});
  start_app();
  publish(files, archive_);
  use_updater(endpoint(files), install_dir());
  ::testing::internal::CaptureStderr();
  auto checked = vemra::updates::check_on_request(*app_);
  ASSERT_TRUE(checked.ok()) << checked.message();
  auto installed = vemra::updates::install(*app_);
  const auto lines = lines_of(::testing::internal::GetCapturedStderr());
  // Installed; only the restart (into a script that is no program) fails, and says so.
  EXPECT_EQ(installed.message(), kInstallFailed);
  EXPECT_EQ(read_bytes(install_dir() / "bin" / "vemra"), "new version");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("could not be started"), std::string::npos) << lines[0];
  expect_nothing_secret(lines);
}

// An updater that cannot be built answers "no update" as before, says why once at start, and
// stays quiet on every later check.
TEST_F(UpdateFailures, UpdaterThatCannotBeBuiltSaysWhyOnceAtStart) {
  struct Case {
    const char* name;
    std::string endpoint;
    fs::path install;  // empty: where this test program runs from
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"runs from a folder it may not replace", "https://127.0.0.2:9/latest.json?token=" + std::string(kFeedSecret),
       "", "vemra: updates are off: The running program " + fs::read_symlink("/proc/self/exe").string() +
               " is not <install folder>/bin/vemra"},
      {"feed is no https URL", "http://127.0.0.2:9/latest.json?token=" + std::string(kFeedSecret), install_dir(),
       "vemra: updates are off: The update endpoint is not an https URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_app();
    use_updater(c.endpoint, c.install);
    ::testing::internal::CaptureStderr();
    vemra::updates::schedule(*app_);
    app_->background_tasks().run_pending();
    auto checked = vemra::updates::check_on_request(*app_);
    app_->background_tasks().advance(std::chrono::hours(6));
    const auto lines = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(vemra::updates::to_json(checked.value()).dump(), R"({"available":false,"version":null})");
    EXPECT_EQ(lines, std::vector<std::string>{c.cause});
    expect_nothing_secret(lines);
  }
}

}  // namespace
