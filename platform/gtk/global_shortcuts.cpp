/*
 * Registers global shortcuts, choosing the route per call from the display kind: on X11 the keys
 * are grabbed through keybinder, otherwise a portal session is started on the session bus. Each
 * press callback is boxed on the heap and kept in grabbed_ under its accelerator, so the pointer
 * keybinder holds stays valid while this object lives. Portal sessions are kept in asked_ under
 * the shortcut's id.
 */
#include "global_shortcuts.hpp"

#include <keybinder.h>

#include "display_kind.hpp"
#include "key_spelling.hpp"
#include "internal/guard.hpp"
#include "internal/trace.hpp"
#include "session_bus.hpp"

namespace platform::gtk {

Result<ShortcutBinding> GlobalShortcuts::add(const Shortcut& shortcut, std::function<void()> on_press,
                                             std::function<void(bool)> on_bound) {
  if (is_x11_display()) return grab(shortcut, std::move(on_press));
  return ask_portal(shortcut, std::move(on_press), std::move(on_bound));
}

std::optional<std::string> GlobalShortcuts::identity(const Shortcut& shortcut) {
  // The prefixes keep ids and key spellings apart; on X11, Alt+Shift+Space becomes "keys
  // <Alt><Shift>space".
  if (!is_x11_display()) return "id " + shortcut.id;
  auto accelerator = gtk_accelerator(shortcut.keys);
  if (!accelerator) return std::nullopt;
  return "keys " + *accelerator;
}

Result<ShortcutBinding> GlobalShortcuts::grab(const Shortcut& shortcut, std::function<void()> on_press) {
  // keybinder is initialised lazily on the first grab, so sessions that go through the portal
  // never call it.
  if (!keybinder_ready_) {
    keybinder_init();
    keybinder_ready_ = true;
  }
  auto accelerator = gtk_accelerator(shortcut.keys);
  if (!accelerator) return fail("The shortcut is not valid");
  auto callback = std::make_unique<std::function<void()>>(std::move(on_press));
  const gboolean bound = keybinder_bind(
      accelerator->c_str(),
      [](const char*, void* data) {
        trace("global shortcut pressed");
        guarded("a global shortcut", [&] { (*static_cast<std::function<void()>*>(data))(); });
      },
      callback.get());
  if (!bound) return fail("The shortcut is taken or not valid");
  grabbed_.emplace(std::move(*accelerator), std::move(callback));
  return ShortcutBinding::Bound;
}

Result<ShortcutBinding> GlobalShortcuts::ask_portal(const Shortcut& shortcut, std::function<void()> on_press,
                                                    std::function<void(bool)> on_bound) {
  auto bus = session_bus();
  if (!bus) return bus.error();
  auto portal = ShortcutPortal::start(std::move(*bus), shortcut, std::move(on_press), std::move(on_bound));
  if (!portal) return portal.error();
  asked_.emplace(shortcut.id, std::move(*portal));
  return ShortcutBinding::Asked;
}

}  // namespace platform::gtk
