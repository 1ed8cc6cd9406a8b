#include "window_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/json.hpp"
#include "platform/small_file.hpp"

namespace platform::gtk {

namespace {

// Geometry outside these bounds is not a window anyone wants back.
constexpr int kMaxExtent = 100000;
// A few windows' entries take a few hundred bytes; anything near this is not our file.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

std::optional<int> read_int(const json::Json& obj, std::string_view key, int min, int max) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<long long>();
  if (value < min || value > max) return std::nullopt;
  return static_cast<int>(value);
}

// Read when a window is built, on the main thread: a FIFO or a huge file in its place must not
// stall start-up, and any of them, like a missing file, gives no saved state.
std::optional<json::Json> read_file(const std::filesystem::path& file) {
  auto bytes = read_small_file(file, kMaxFileBytes);
  if (!bytes || !bytes.value()) return std::nullopt;
  auto parsed = json::parse_strict(*bytes.value(), json::ParseLimits{.max_depth = 8, .max_bytes = kMaxFileBytes});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<WindowGeometry> WindowStore::load(std::string_view label) const {
  if (file_.empty()) return std::nullopt;
  auto all = read_file(file_);
  if (!all) return std::nullopt;
  auto it = all->find(label);
  if (it == all->end() || !it->is_object()) return std::nullopt;
  const json::Json& entry = *it;
  WindowGeometry g;
  auto width = read_int(entry, "width", 1, kMaxExtent);
  auto height = read_int(entry, "height", 1, kMaxExtent);
  if (!width || !height) return std::nullopt;
  g.width = *width;
  g.height = *height;
  auto x = read_int(entry, "x", -kMaxExtent, kMaxExtent);
  auto y = read_int(entry, "y", -kMaxExtent, kMaxExtent);
  if (x && y) {
    g.x = *x;
    g.y = *y;
    g.has_position = true;
  }
  auto maximized = json::get_bool(entry, "maximized");
  g.maximized = maximized.ok() && *maximized;
  auto fullscreen = json::get_bool(entry, "fullscreen");
  g.fullscreen = fullscreen.ok() && *fullscreen;
  if (auto decorated = json::get_bool(entry, "decorations"); decorated.ok()) g.decorated = *decorated;
  // A "visible" entry (written by an older or other writer) is not read: see WindowGeometry.
  return g;
}

void WindowStore::save(std::string_view label, const WindowGeometry& geometry) const {
  if (file_.empty() || geometry.width <= 0 || geometry.height <= 0) return;
  json::Json all = read_file(file_).value_or(json::Json::object());
  json::Json entry = json::Json::object();
  entry["width"] = geometry.width;
  entry["height"] = geometry.height;
  if (geometry.has_position) {
    entry["x"] = geometry.x;
    entry["y"] = geometry.y;
  }
  entry["maximized"] = geometry.maximized;
  entry["fullscreen"] = geometry.fullscreen;
  if (geometry.decorated) entry["decorations"] = *geometry.decorated;
  all[std::string(label)] = std::move(entry);

  std::error_code ec;
  if (std::filesystem::create_directories(file_.parent_path(), ec)) ::chmod(file_.parent_path().c_str(), 0700);
  if (ec) return;
  // Same mode as any file the program creates: what the umask leaves of 0666.
  (void)write_file_atomically(file_, json::dump_compact(all), 0666);
}

}  // namespace platform::gtk
