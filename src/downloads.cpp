#include "downloads.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include "platform/file_name.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace vemra::downloads {
namespace {

constexpr std::string_view kFallbackName = "download";

std::optional<std::string> suggested_name(std::string_view suggested_path) {
  const std::string_view name = platform::last_component(suggested_path);
  if (name.empty() || !platform::text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// The URL's last path segment in its encoded form.
std::optional<std::string> url_segment(std::string_view url) {
  const auto parsed = platform::url::parse(url);
  if (!parsed) return std::nullopt;
  const auto* segments = std::get_if<std::vector<std::string>>(&parsed->path);
  if (!segments || segments->empty() || segments->back().empty()) return std::nullopt;
  return segments->back();
}

std::string choose_name(std::string_view suggested_path, std::string_view url) {
  std::optional<std::string> name = suggested_name(suggested_path);
  if (!name) name = url_segment(url);
  // A name that would not name a new entry directly inside the folder falls back too.
  if (!name || !platform::is_plain_name(*name)) return std::string(kFallbackName);
  return *name;
}

// Taken when the file system reports anything at the path; lstat, so a dangling symlink is
// taken too (the webview would write through it). Any lookup error counts as free.
bool is_taken(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // present but empty for a name ending in a dot
};

NameParts split(const std::string& name) {
  const auto dot = name.rfind('.');
  // No dot, or the only dot leads the name (".profile"): no extension.
  if (dot == std::string::npos || (dot == 0 && name.find('.', 1) == std::string::npos)) {
    return {name, std::nullopt};
  }
  // The name is valid UTF-8 and the dot is ASCII, so both halves stay valid UTF-8.
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::filesystem::path destination(std::string_view suggested_path, std::string_view url,
                                  const std::filesystem::path& downloads_folder) {
  const std::string name = choose_name(suggested_path, url);
  std::filesystem::path candidate = downloads_folder / name;
  if (!is_taken(candidate)) return candidate;

  const NameParts parts = split(name);
  for (unsigned long long n = 1;; ++n) {
    std::string numbered = parts.stem + " (" + std::to_string(n) + ")";
    if (parts.extension) numbered += "." + *parts.extension;
    candidate = downloads_folder / numbered;
    if (!is_taken(candidate)) return candidate;
  }
}

}  // namespace vemra::downloads
