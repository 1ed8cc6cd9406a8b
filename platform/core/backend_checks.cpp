// The checks every backend shares, made here once before the backend's own step, so the backends
// cannot drift apart on what they accept.
#include <memory>
#include <optional>

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/window.hpp"

namespace platform {

namespace {

void add_item_ids(const Menu& entries, std::set<std::string, std::less<>>& ids) {
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Item) ids.insert(entry.id);
    if (entry.kind == MenuEntry::Kind::Submenu) add_item_ids(entry.children, ids);
  }
}

}  // namespace

// ---------------------------------------------------------------- the application

Result<void> App::create_window(WindowConfig config) {
  if (auto free = check_new_window_label(config.label, window(config.label) != nullptr); !free) return free;
  return create_window_native(std::move(config));
}

Result<ShortcutBinding> App::register_shortcut(const Shortcut& shortcut, std::function<void()> on_press,
                                               std::function<void(bool bound)> on_bound) {
  // The step may outlive this call (a backend that stopped waiting), so it owns what it uses and
  // the answer is shared.
  auto answer = std::make_shared<std::optional<Result<ShortcutBinding>>>();
  auto done = in_turn([this, shortcut, answer, on_press = std::move(on_press),
                       on_bound = std::move(on_bound)]() mutable -> Result<void> {
    const auto identity = shortcut_identity(shortcut);
    if (identity) {
      std::lock_guard lock(checks_mutex_);
      // Held while the backend works, so a second registration meanwhile is refused too.
      if (!shortcuts_.insert(*identity).second) {
        *answer = fail(std::string(kShortcutRegisteredText));
        return {};
      }
    }
    *answer = register_shortcut_native(shortcut, std::move(on_press), std::move(on_bound));
    if (!**answer && identity) {
      std::lock_guard lock(checks_mutex_);
      shortcuts_.erase(*identity);
    }
    return {};
  });
  if (!done) return done.error();
  return std::move(**answer);
}

Result<void> App::create_tray(TrayConfig config, std::function<void(const std::string& id)> on_menu) {
  return in_turn([this, config = std::move(config), on_menu = std::move(on_menu)]() mutable -> Result<void> {
    std::set<std::string, std::less<>> items;
    {
      std::lock_guard lock(checks_mutex_);
      if (auto allowed = check_new_tray(config, tray_ != TrayState::None); !allowed) return allowed;
      if (auto valid = check_menu_accelerators(config.menu); !valid) return valid;
      add_item_ids(config.menu, items);
      // Held while the backend works, so a second item meanwhile is refused too.
      tray_ = TrayState::Making;
    }
    auto made = create_tray_native(std::move(config), std::move(on_menu));
    std::lock_guard lock(checks_mutex_);
    if (!made) {
      tray_ = TrayState::None;
      return made;
    }
    tray_ = TrayState::Made;
    tray_items_ = std::move(items);
    return {};
  });
}

Result<void> App::set_tray_tooltip(const std::string& text) {
  {
    std::lock_guard lock(checks_mutex_);
    if (tray_ != TrayState::Made) return fail(std::string(kNoTrayText));
  }
  return set_tray_tooltip_native(text);
}

Result<void> App::set_tray_item(const std::string& id, const std::string& label, bool enabled) {
  {
    std::lock_guard lock(checks_mutex_);
    if (tray_ != TrayState::Made) return fail(std::string(kNoTrayText));
    if (!tray_items_.contains(id)) return fail(no_tray_item_text(id));
  }
  return set_tray_item_native(id, label, enabled);
}

// ---------------------------------------------------------------- a window

Result<void> Window::set_position(LogicalPosition position) {
  if (auto valid = check_window_position(position); !valid) return valid;
  return set_position_native(position);
}

Result<void> Window::set_size(LogicalSize size) {
  if (auto valid = check_window_size(size); !valid) return valid;
  return set_size_native(size);
}

Result<void> Window::navigate(std::string url) {
  if (auto valid = check_navigation_url(url); !valid) return valid;
  return navigate_native(std::move(url));
}

Result<void> Window::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto valid = check_event_name(event); !valid) return valid;
  return emit_native(event, payload);
}

}  // namespace platform
