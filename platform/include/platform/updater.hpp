#pragma once
// The application updater: reads the release manifest of the update feed, downloads a release
// archive into memory, verifies its minisign signature, swaps it in place of the installed
// folder and restarts into it.
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// A newer release as the feed describes it: everything needed to download and install it.
struct UpdateRecord {
  std::string version;  // semantic version text, without a leading "v"
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;        // the archive (a gzip-compressed tar of the install folder)
  std::string signature;  // minisign signature text of the archive
};

class Updater {
 public:
  virtual ~Updater() = default;

  // One manifest request. nullopt: no newer release (204, or not newer). Error: the feed could
  // not be read (unreachable, bad status, not a manifest, bad pub_date, no usable platform entry).
  [[nodiscard]] virtual Result<std::optional<UpdateRecord>> check() = 0;

  // Downloads the archive into memory and verifies its signature; nothing touches the disk.
  [[nodiscard]] virtual Result<std::string> download(const UpdateRecord& record) = 0;

  // Unpacks the verified archive into a fresh folder beside the installed one and swaps the two;
  // on any failure the installed folder is left as it was.
  [[nodiscard]] virtual Result<void> install(const std::string& archive) = 0;

  // Hands the single instance over and replaces this process with the new executable, with the
  // same arguments (application links removed). Returns only when that fails.
  [[nodiscard]] virtual Result<void> restart() = 0;
};

}  // namespace platform
