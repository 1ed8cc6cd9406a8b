#include "platform/download_name.hpp"

namespace platform {

std::string proposed_download_path(std::string_view suggested_name, const std::optional<std::filesystem::path>& folder) {
  // Never a path of its own: only what follows the last slash.
  if (const auto slash = suggested_name.rfind('/'); slash != std::string_view::npos) {
    suggested_name.remove_prefix(slash + 1);
  }
  if (suggested_name.empty()) return {};
  // Names such as "." or ".." are passed on as they are: the program's rule turns them into
  // its fallback name, and it never leaves the folder.
  if (!folder) return std::string(suggested_name);
  return (*folder / std::string(suggested_name)).string();
}

}  // namespace platform
