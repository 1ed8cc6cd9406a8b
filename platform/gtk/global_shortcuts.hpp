#pragma once
// Global shortcuts: keys grabbed on the X server in X11 sessions (keybinder); elsewhere (Wayland,
// where no client may grab keys) bound by the desktop through its shortcut portal. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "shortcut_portal.hpp"

namespace platform::gtk {

class GlobalShortcuts {
 public:
  // X11: Bound, or an error when another client holds the key. Elsewhere: Asked, and on_bound
  // later gets the desktop's answer and each change of it; an error when the session bus cannot
  // be reached.
  [[nodiscard]] Result<ShortcutBinding> add(const Shortcut& shortcut, std::function<void()> on_press,
                                            std::function<void(bool)> on_bound);
  // One registration per key where keys are grabbed (as keybinder reads the key), per id where
  // the desktop is asked; nullopt when the keys have no spelling (add refuses them). Any thread.
  [[nodiscard]] static std::optional<std::string> identity(const Shortcut& shortcut);

 private:
  [[nodiscard]] Result<ShortcutBinding> grab(const Shortcut& shortcut, std::function<void()> on_press);
  [[nodiscard]] Result<ShortcutBinding> ask_portal(const Shortcut& shortcut, std::function<void()> on_press,
                                                   std::function<void(bool)> on_bound);

  bool keybinder_ready_ = false;
  std::map<std::string, std::unique_ptr<std::function<void()>>> grabbed_;  // by accelerator
  std::map<std::string, std::unique_ptr<ShortcutPortal>> asked_;           // by id
};

}  // namespace platform::gtk
