#pragma once
// The status-bar item (AppIndicator): its icon, tooltip and menu. Main thread only.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

class TrayIcon {
 public:
  // The icon is written into `icon_dir` twice under one name, as "<folder name>-symbolic.svg" and
  // as the PNG "<folder name>-symbolic.symbolic.png", and the folder is the indicator's icon theme
  // path, so panels find the icon by a name that no installed theme shadows and recolour it. The folder is created private; one that is not is refused.
  // Accelerators of the menu's items are shown beside them, not bound. The config has passed
  // App's checks (one item, its id, its accelerators).
  [[nodiscard]] static Result<std::unique_ptr<TrayIcon>> create(const std::filesystem::path& icon_dir, TrayConfig config,
                                                                std::function<void(const std::string& id)> on_menu);
  void set_tooltip(const std::string& text);
  [[nodiscard]] Result<void> set_item(const std::string& id, const std::string& label, bool enabled);
  ~TrayIcon();

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
