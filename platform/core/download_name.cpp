#include "internal/download_name.hpp"

#include "platform/file_name.hpp"

namespace platform {

std::string proposed_download_path(std::string_view suggested_name, const std::optional<std::filesystem::path>& folder) {
  // Never a path of its own: only what follows the last slash.
  suggested_name = last_component(suggested_name);
  if (suggested_name.empty()) return {};
  // Names such as "." or ".." are passed on as they are: the program's rule turns them into
  // its fallback name, and it never leaves the folder.
  if (!folder) return std::string(suggested_name);
  return (*folder / std::string(suggested_name)).string();
}

}  // namespace platform
