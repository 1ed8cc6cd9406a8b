#pragma once
// Window-state persistence: size, position, maximized, full-screen and decorated state of each
// kept window, in a small JSON file in the local data folder, written once a change settles (see
// window_state_saves.hpp), on close and on exit, read when a window is made. Visibility is never
// restored (see WindowGeometry).
// Toolkit-free but for WindowGeometry, the native window's own record, which it reads and fills;
// its tests need no display.
#include <filesystem>
#include <optional>
#include <string_view>

#include "native_window.hpp"

namespace platform::gtk {

class WindowStore {
 public:
  WindowStore() = default;
  explicit WindowStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The saved geometry of `label`; nullopt when there is none or the file is unreadable.
  [[nodiscard]] std::optional<WindowGeometry> load(std::string_view label) const;
  // Replaces the entry of `label`, keeping the others; written to a temporary file and renamed.
  void save(std::string_view label, const WindowGeometry& geometry) const;

 private:
  std::filesystem::path file_;
};

}  // namespace platform::gtk
