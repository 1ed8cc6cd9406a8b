/*
 * Creates and runs the archive-based updater. make_updater checks the https endpoint, the public
 * key, the running version and the install folder before anything else, so an ArchiveUpdater only
 * exists with all of them valid. check reads the release feed into an optional record. download
 * uses that record's URL and base64 signature, and returns the archive bytes only after a minisign
 * check against the key. install, remove_leftovers and check_replaceable pass the same install
 * folder to the updater functions. restart starts install_dir/bin/vemra again, through exit_then
 * when one is given.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "install.hpp"
#include "internal/archive_updater.hpp"
#include "platform/base64.hpp"
#include "internal/link_scheme.hpp"
#include "internal/curl_http.hpp"
#include "internal/minisign.hpp"
#include "internal/release_manifest.hpp"
#include "platform/semver.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

// 1 << 20 is 1,048,576 bytes, the most a feed response may hold.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The archive's file name, for the log: the last segment of its URL's path (never the query,
// which may carry a token).
std::string archive_name(const std::string& url) {
  auto parsed = url::parse(url);
  if (parsed && !parsed->has_opaque_path()) {
    const auto& segments = std::get<0>(parsed->path);
    if (!segments.empty() && !segments.back().empty()) return "the archive " + segments.back();
  }
  return "the archive";
}

// The system's trust store. A test build trusts its test CA on top of it, and only the built-in
// roots carry that CA (in such a build they are the system bundle as it was at build time plus
// the test CA), so there the feed is checked against those.
Trust feed_trust() { return builtin_roots_include_extra_ca() ? Trust::BuiltinRoots : Trust::System; }

class ArchiveUpdater final : public Updater {
 public:
  ArchiveUpdater(UpdaterSettings settings, minisign::PublicKey key, semver::Version running,
                 std::filesystem::path install_dir, ExitThen exit_then)
      : settings_(std::move(settings)),
        key_(key),
        running_(std::move(running)),
        install_dir_(std::move(install_dir)),
        exit_then_(std::move(exit_then)) {}

  // A 204 answer means there is no update and yields an empty optional. Any other non-success
  // status is an error. A success body goes to release_manifest::read together with the running
  // version and this platform's key.
  Result<std::optional<UpdateRecord>> check() override {
    HttpRequest request;
    request.url = settings_.endpoint;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
    request.timeout = settings_.check_timeout;
    request.follow_redirects = true;
    request.trust = feed_trust();
    request.max_body = kMaxManifestBytes;
    auto response = make_curl_client()->send(request);
    if (!response) return fail("The update feed could not be read: " + response.message());
    if (response->status == 204) return std::optional<UpdateRecord>{};
    if (!response->is_success()) {
      return fail("The update feed answered with status " + std::to_string(response->status));
    }
    return release_manifest::read(response->body, running_, release_manifest::platform_key());
  }

  Result<void> check_replaceable() override { return updater::check_replaceable(install_dir_); }

  Result<std::string> download(const UpdateRecord& record) override {
    // Both the URL check and the signature parsing fail before any network request is made.
    if (!url::is_https(record.url)) return fail("The archive's URL is not an https URL");
    const std::string archive = archive_name(record.url);
    // The manifest carries the .minisig file as base64; it is read before any byte is fetched.
    auto signature_file = base64::decode(record.signature);
    if (!signature_file) return fail("The signature of " + archive + " is not base64");
    auto signature = minisign::parse_signature(*signature_file);
    if (!signature) return fail("The signature of " + archive + " cannot be read: " + signature.message());

    HttpRequest request;
    request.url = record.url;
    request.headers = {{"User-Agent", user_agent()}};
    request.timeout = settings_.download_timeout;
    request.follow_redirects = true;
    request.trust = feed_trust();
    // The size cap comes from the settings, so a larger body is rejected by the HTTP client rather
    // than stored.
    request.max_body = settings_.max_archive_bytes;
    auto response = make_curl_client()->send(request);
    if (!response) return fail("Downloading " + archive + " failed: " + response.message());
    if (!response->is_success()) {
      return fail("Downloading " + archive + " failed: the server answered with status " +
                  std::to_string(response->status));
    }
    // The whole body is checked, and unverified bytes are never returned to the caller.
    if (auto verified = minisign::verify(key_, *signature, response->body); !verified) {
      return fail("The signature check of " + archive + " failed: " + verified.message());
    }
    return std::move(response->body);
  }

  Result<void> install(const std::string& archive) override {
    return updater::install_archive(install_dir_, archive);
  }

  Result<void> remove_leftovers() override { return updater::remove_leftovers(install_dir_); }

  Result<void> restart() override {
    // The same bin/vemra layout that install_dir_for requires of the running program.
    const std::filesystem::path executable = install_dir_ / "bin" / "vemra";
    // Checked before the exit is asked for: a program that cannot start keeps the old one running.
    if (::access(executable.c_str(), X_OK) != 0) {
      return fail("The installed program " + executable.string() + " cannot be started");
    }
    std::vector<std::string> args;
    // argv[0] is reused when there is one. Later arguments that is_link matches against the
    // configured link schemes are left out of the new command line.
    args.push_back(settings_.argv.empty() ? executable.string() : settings_.argv.front());
    for (std::size_t i = 1; i < settings_.argv.size(); ++i) {
      if (!is_link(settings_.argv[i], settings_.link_schemes)) args.push_back(settings_.argv[i]);
    }
    // The lambda owns copies of the path and the arguments, so it still works after restart
    // returns. It is mutable because execv needs non-const char pointers from data().
    auto start = [executable, args = std::move(args)]() mutable -> Result<void> {
      std::vector<char*> raw;
      for (auto& arg : args) raw.push_back(arg.data());
      raw.push_back(nullptr);
      // Descriptors of this process (sockets, files) must not leak into the new one. Marked
      // close-on-exec rather than closed, so a failed exec leaves this process working.
      (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execv(executable.c_str(), raw.data());
      // execv returns only when it fails, so errno here is the one execv set.
      return fail("The new version could not be started (errno " + std::to_string(errno) + ")");
    };
    // Without an exit hook, exec replaces this process directly.
    if (!exit_then_) return start();
    exit_then_(std::move(start));
    // Reached only if exit_then_ returns control instead of ending the application.
    return fail("The application could not exit for the restart");
  }

 private:
  [[nodiscard]] std::string user_agent() const { return "vemra-updater/" + semver::to_string(running_); }

  UpdaterSettings settings_;
  minisign::PublicKey key_;
  semver::Version running_;
  std::filesystem::path install_dir_;
  ExitThen exit_then_;
};

// An unset or empty HOME gives an empty path, and install_dir_for then adds no home-based folders.
// If weakly_canonical fails, the raw HOME text is used.
std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(home, ec);
  return ec ? std::filesystem::path(home) : canonical;
}

// With no folder given, the install folder comes from the /proc/self/exe link. A given folder must
// exist as a directory, and it is then checked as if its bin/vemra were running. That check is
// lexical, so the file need not exist.
Result<std::filesystem::path> find_install_dir(const std::filesystem::path& given) {
  const auto home = home_folder();
  std::error_code ec;
  if (given.empty()) {
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("The running program's location is unknown");
    return install_dir_for(executable, home);
  }
  const auto folder = std::filesystem::canonical(given, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return fail("The install folder " + given.string() + " does not exist");
  }
  return install_dir_for(folder / "bin" / "vemra", home);
}

}  // namespace

// The checks run in order and return the first failure; the settings move into the updater only
// after all of them pass.
Result<std::unique_ptr<Updater>> make_updater(UpdaterSettings settings, ExitThen exit_then) {
  if (!url::is_https(settings.endpoint)) return fail("The update endpoint is not an https URL");
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return key.error();
  auto running = semver::parse(settings.current_version);
  if (!running) return fail("The running version is not a semantic version");
  auto install_dir = find_install_dir(settings.install_dir);
  if (!install_dir) return install_dir.error();
  return std::unique_ptr<Updater>(std::make_unique<ArchiveUpdater>(
      std::move(settings), *key, std::move(*running), std::move(*install_dir), std::move(exit_then)));
}

}  // namespace platform
