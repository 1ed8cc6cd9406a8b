#pragma once
// The desktop's GlobalShortcuts portal: how an application gets a global key in a Wayland session,
// where no client may grab keys itself. Main thread only.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gobject_ptr.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace platform::gtk {

class ShortcutPortal {
 public:
  // Opens a portal session on `bus` and asks the desktop to bind the shortcut. `on_bound` runs
  // from the main loop with the answer: false when no portal answers, when the desktop refuses,
  // or when it binds something else. After a true answer it runs again each time the desktop
  // changes it: false when the desktop closes the session or drops the shortcut from it, true
  // when a later change binds it again. `on_press` runs on each activation the portal sends for
  // this session, only while the shortcut is bound.
  [[nodiscard]] static Result<std::unique_ptr<ShortcutPortal>> start(GObjectPtr<GDBusConnection> bus,
                                                                     const Shortcut& shortcut,
                                                                     std::function<void()> on_press,
                                                                     std::function<void(bool)> on_bound);
  ~ShortcutPortal();
  ShortcutPortal(const ShortcutPortal&) = delete;
  ShortcutPortal& operator=(const ShortcutPortal&) = delete;

  struct Impl;

 private:
  explicit ShortcutPortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
