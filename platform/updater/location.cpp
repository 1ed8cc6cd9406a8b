/*
 * Works out the install folder from the running program's path: the path must be absolute and end
 * in bin/vemra, and the folder two levels up is the install folder. For example,
 * "/opt/vemra/bin/vemra" gives "/opt/vemra". Folders shared with other programs are refused, so
 * "/usr/bin/vemra" fails.
 */
#include "internal/archive_updater.hpp"

#include <vector>

namespace platform {
namespace {

// Lexically normal, without a trailing separator ("/usr/" and "/usr/." are "/usr").
std::filesystem::path normal(const std::filesystem::path& path) {
  auto p = path.lexically_normal();
  // A root such as "/" has no relative path and is kept as it is; only a trailing empty filename
  // after a real component is stripped.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

Result<std::filesystem::path> install_dir_for(const std::filesystem::path& executable,
                                              const std::filesystem::path& home) {
  const auto exe = normal(executable);
  if (!exe.is_absolute() || exe.filename() != "vemra" || exe.parent_path().filename() != "bin") {
    return fail("The running program " + exe.string() + " is not <install folder>/bin/vemra");
  }
  const auto install = exe.parent_path().parent_path();
  // Compared after normalisation, so a HOME written as "/home/u/" still matches "/home/u".
  std::vector<std::filesystem::path> shared = {"/", "/usr", "/usr/local"};
  if (!home.empty()) {
    shared.push_back(normal(home));
    shared.push_back(normal(home) / ".local");
  }
  for (const auto& folder : shared) {
    if (install == folder) {
      return fail("The program is installed in " + install.string() + ", a folder it shares with other programs");
    }
  }
  return install;
}

}  // namespace platform
