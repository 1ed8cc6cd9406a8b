#pragma once
// Standard folders (XDG).
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace platform::gtk {

// XDG folders of the application (not created) and the user's Downloads folder.
[[nodiscard]] Result<std::filesystem::path> user_config_dir(const std::string& identifier);
[[nodiscard]] Result<std::filesystem::path> user_data_dir(const std::string& identifier);
[[nodiscard]] Result<std::filesystem::path> user_downloads_dir();

}  // namespace platform::gtk
