// Standard folders (XDG) and the external opener.
#include <gio/gio.h>
#include <glib.h>

#include "desktop.hpp"
#include "gobject_ptr.hpp"

namespace platform::gtk {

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
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return fail("The Downloads folder is unknown");
  return std::filesystem::path(dir);
}

Result<void> open_with_default_handler(const std::string& url) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    return fail(std::string("Could not open the link: ") + error.message());
  }
  return {};
}

}  // namespace platform::gtk
