#pragma once
// Where a download is saved: always a fresh name directly inside the Downloads folder.
//
// The name is the last component of the path the webview suggested (when it is valid UTF-8 and
// not empty; a path ending in "/" has none), else the last segment of the URL's path as it stands in the URL (percent-escapes
// stay), else "download". A name of ".", ".." or with "/" or NUL becomes "download". When that
// name is taken (any entry, a dangling symlink included), " (1)", " (2)", ... is put before the
// extension: report (1).pdf, archive.tar (1).gz, notes (1), .profile (1).
//
// Nothing is created or reserved: the webview writes the file later.
#include <filesystem>
#include <string_view>

namespace vemra::downloads {

[[nodiscard]] std::filesystem::path destination(std::string_view suggested_path,
                                                std::string_view url,
                                                const std::filesystem::path& downloads_folder);

}  // namespace vemra::downloads
