#pragma once
// The status-bar icon as a file: panels load an indicator's icon by name from a folder the
// indicator names, so the program's icon is written there before the indicator exists.
// Toolkit-free: only the status-bar item uses it; apart from the toolkit, its tests need no display.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::gtk {

// Writes `bytes` to `<dir>/<file_name>`, replacing an earlier copy. `dir` is created private
// (0700) when missing; a folder that is a link, open to group or others, or owned by another
// user is refused before anything is written. Answers the file's path.
[[nodiscard]] Result<std::filesystem::path> store_tray_icon(const std::filesystem::path& dir,
                                                            const std::string& file_name, std::string_view bytes);

}  // namespace platform::gtk
