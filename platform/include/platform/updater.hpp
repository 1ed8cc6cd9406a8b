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

  // Whether install() could replace the installed folder: a fresh folder can be made beside it
  // (one is made and removed again) and the folder itself can be exchanged with it and emptied.
  // Called before the download, so a folder the user cannot replace costs no download.
  [[nodiscard]] virtual Result<void> check_replaceable() = 0;

  // Downloads the archive into memory and verifies its signature; nothing touches the disk.
  [[nodiscard]] virtual Result<std::string> download(const UpdateRecord& record) = 0;

  // Unpacks the verified archive into a fresh folder beside the installed one and swaps the two;
  // on any failure the installed folder is left as it was. Left-overs go first, as below.
  [[nodiscard]] virtual Result<void> install(const std::string& archive) = 0;

  // Removes what an install cut short (a crash, a power cut) left beside the installed folder.
  // May take a while for a large tree: call it off the main thread.
  [[nodiscard]] virtual Result<void> remove_leftovers() = 0;

  // Asks the application to exit and, once its exit work is done, replaces the process with the
  // new executable, with the same arguments (application links removed). Returns only when the
  // new executable cannot be started; called off the main thread.
  [[nodiscard]] virtual Result<void> restart() = 0;
};

}  // namespace platform
