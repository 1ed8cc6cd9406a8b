#pragma once
// The destination a backend proposes for a download, from the file name the webview suggests
// (the server's Content-Disposition name, or one the engine derived): the folder joined with the
// last component of that name. With no name at all nothing is proposed (an empty text), so the
// program's own fallbacks decide: the URL's last path segment, then "download".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::string proposed_download_path(std::string_view suggested_name,
                                                 const std::optional<std::filesystem::path>& folder);

}  // namespace platform
