#pragma once
// The updater of this platform: the release manifest over HTTPS (the system's trust store; a
// test build adds its test CA), the archive (a gzip-compressed tar of the install folder)
// downloaded into memory and checked against a minisign key, unpacked beside the install folder
// and swapped with it, then, after the application's orderly exit, exec of the new
// <install>/bin/vemra.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater.hpp"

namespace platform {

struct UpdaterSettings {
  std::string endpoint;         // https URL of the release manifest
  std::string pubkey;           // minisign public key: the key file's text, or its base64
  std::string current_version;  // the running application's semantic version
  // The folder the running program was installed into (it holds bin/vemra). Empty: found from
  // the running executable, which must then be <install>/bin/vemra.
  std::filesystem::path install_dir;
  std::vector<std::string> argv;  // the process's arguments, argv[0] first; restart reuses them
  // The application's link schemes: links among argv were handled by this process already, so
  // the restart leaves them out.
  std::vector<std::string> link_schemes;
  std::chrono::milliseconds check_timeout{30'000};      // the whole manifest request
  std::chrono::milliseconds download_timeout{600'000};  // the whole archive download
  std::size_t max_archive_bytes = std::size_t{512} << 20;
};

// How restart leaves the running application: asks its event loop to exit and, once the exit
// work (window state saved, the exit event) is done, calls `start`, which replaces the process
// with the new executable and answers only when that fails. It does not return while the exit is
// under way; a return means the application could not take the restart.
using ExitThen = std::function<void(std::function<Result<void>()> start)>;

// An error when the settings cannot make an updater: an endpoint that is not an https URL, a key
// that is not a minisign public key, a version that is not a semantic version, or an install
// folder that is unknown or not one of the application's own. Without `exit_then` restart starts
// the new executable at once.
[[nodiscard]] Result<std::unique_ptr<Updater>> make_updater(UpdaterSettings settings, ExitThen exit_then);

// The install folder for an executable path: <install>/bin/vemra gives <install>. Refused when
// the executable is not named so, or when <install> is a folder shared with other programs or
// data ("/", "/usr", "/usr/local", `home`, `home`/.local), which a swap would wipe out.
[[nodiscard]] Result<std::filesystem::path> install_dir_for(const std::filesystem::path& executable,
                                                            const std::filesystem::path& home);

}  // namespace platform
