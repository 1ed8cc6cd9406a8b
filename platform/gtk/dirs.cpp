// Standard folders (XDG).
#include <glib.h>

#include "dirs.hpp"

namespace platform::gtk {

// A missing or empty base, or an empty identifier, fails rather than giving the bare base folder;
// nothing is created on disk.
Result<std::filesystem::path> user_config_dir(const std::string& identifier) {
  const char* base = g_get_user_config_dir();
  if (base == nullptr || *base == '\0' || identifier.empty()) return fail("The configuration folder is unknown");
  return std::filesystem::path(base) / identifier;
}

Result<std::filesystem::path> user_data_dir(const std::string& identifier) {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0' || identifier.empty()) return fail("The data folder is unknown");
  return std::filesystem::path(base) / identifier;
}

Result<std::filesystem::path> user_downloads_dir() {
  // GLib gives null when no Downloads folder is set for the user, which fails here too.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return fail("The Downloads folder is unknown");
  return std::filesystem::path(dir);
}

}  // namespace platform::gtk
