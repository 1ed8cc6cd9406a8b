#pragma once
// What the updater's feed tests start from: version 1.0.0 installed (its executable reads "old")
// and a feed folder holding the archive of a newer one (its executable reads "new version"),
// signed with the test update key. Needs VEMRA_SOURCE_DIR and the minisign program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "internal/archive_updater.hpp"
#include "platform/base64.hpp"
#include "scratch_dir.hpp"
#include "tar_gz.hpp"

namespace vemra::testing {

inline constexpr const char* kUpdateKey = VEMRA_SOURCE_DIR "/tests/ca/update.key";

// The .minisig text that `key` makes for `file`; the signature file is written to `signature`.
inline std::string minisign_file(const std::filesystem::path& file, const std::string& key,
                                 const std::filesystem::path& signature) {
  EXPECT_EQ(run_program({"minisign", "-S", "-s", key, "-m", file.string(), "-x", signature.string()}), 0)
      << "signing " << file;
  return read_bytes(signature);
}

struct SignedRelease {
  std::string archive;  // the bytes of <feed>/release.tar.gz
  std::string minisig;  // its .minisig file's text
};

// Installs the old version into `install` and publishes the new one as <feed>/release.tar.gz; the
// signature file goes to `signatures`, out of the feed.
inline SignedRelease stage_release(const std::filesystem::path& install, const std::filesystem::path& feed,
                                   const std::filesystem::path& signatures) {
  namespace fs = std::filesystem;
  fs::create_directories(install / "bin");
  write_bytes(install / "bin" / "vemra", "old");
  fs::permissions(install / "bin" / "vemra", fs::perms(0755));
  fs::create_directories(feed);
  fs::create_directories(signatures);
  SignedRelease release;
  release.archive = make_tar_gz({tar_folder("bin"), tar_file("bin/vemra", "new version", 0755)});
  write_bytes(feed / "release.tar.gz", release.archive);
  release.minisig = minisign_file(feed / "release.tar.gz", kUpdateKey, signatures / "release.tar.gz.minisig");
  return release;
}

// The real updater's settings for the installed 1.0.0, trusting the test update key.
inline platform::UpdaterSettings updater_settings(std::string endpoint, std::filesystem::path install,
                                                  std::chrono::milliseconds timeout) {
  platform::UpdaterSettings settings;
  settings.endpoint = std::move(endpoint);
  settings.pubkey = platform::base64::encode(read_bytes(VEMRA_SOURCE_DIR "/tests/ca/update.pub"));
  settings.current_version = "1.0.0";
  settings.install_dir = std::move(install);
  settings.check_timeout = timeout;
  settings.download_timeout = timeout;
  return settings;
}

}  // namespace vemra::testing
