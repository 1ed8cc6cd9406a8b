// The handlers of start-up: managed state, the setup step and the window, run and second-launch
// events. Toolkit-free, so the tests drive them over the fake platform.
#include "auth/credentials.hpp"
#include "auth/outbox.hpp"
#include "auth/service.hpp"
#include "capabilities.hpp"
#include "commands.hpp"
#include "probe.hpp"
#include "startup.hpp"
#include "links.hpp"
#include "menu.hpp"
#include "quick_ask.hpp"
#include "settings.hpp"
#include "tray.hpp"
#include "updates.hpp"
#include "main_window.hpp"

namespace vemra {

platform::Result<void> manage_state(platform::App& app) {
  // First, so its HTTP client exists before anything else.
  if (auto r = app.manage(auth::AuthService::make_default(app)); !r) return r;
  if (auto r = app.manage(std::make_shared<auth::AuthOutbox>()); !r) return r;
  if (auto r = app.manage(std::make_shared<commands::CommandQueue>(app.tasks())); !r) return r;
  if (auto r = app.manage(std::make_shared<QuickAskOutbox>()); !r) return r;
  return app.manage(std::make_shared<PendingUpdate>());
}

platform::Result<void> setup(platform::App& app) {
  // Registered before the first window exists, so no command can find them missing.
  if (auto r = manage_state(app); !r) return r;
  // On its way before the windows, so the loader's first probe finds the answer waiting.
  if (auto r = probe::start_early(app); !r) return r;
  // The sign-out markers live under the local data folder; without one, sign-in could not work.
  auto data = app.local_data_dir();
  if (!data) return data.error();
  // Set once per process: an earlier value stays.
  (void)auth::credentials::storage_root.offer(data.value() / "credential-guards");
  if (auto r = capabilities::grant_web_app(app); !r) return r;
  if (auto r = window::build_main(app); !r) return r;
  if (auto r = quick_ask::build(app); !r) return r;
  // Managed before the registration, which may hand the desktop's answer to it later.
  auto shortcut = std::make_shared<ShortcutRegistered>();
  if (auto r = app.manage(shortcut); !r) return r;
  shortcut->value = quick_ask::register_shortcut(app);
  auto tray = tray::build(app);
  if (!tray) return tray.error();
  if (auto r = app.manage(std::make_shared<Tray>(std::move(tray.value()))); !r) return r;
  updates::schedule(app);  // only with an updater in the configuration
  // Links last: a sign-in callback may need every window and the status-bar item.
  links::listen(app);
  links::handle_launch_links(app);
  return {};
}

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (window.label() == quick_ask::kLabel) {
    // The bar is built once and lives until the process ends: a window manager's close (Alt+F4,
    // a task switcher, a panel's window list) only hides it, as losing focus does.
    using Kind = platform::WindowEvent::Kind;
    if (event.kind == Kind::CloseRequested) event.prevent_close = true;
    if (event.kind == Kind::Unfocused || event.kind == Kind::CloseRequested) (void)window.hide();
    return;
  }
  if (window.label() == window::kMainLabel && event.kind == platform::WindowEvent::Kind::PageLost) {
    window::show_trouble(window);
    return;
  }
  if (window.label() == window::kMainLabel && event.kind == platform::WindowEvent::Kind::CloseRequested) {
    // Read afresh on every close; an unresolvable folder means keep running.
    auto dir = app.config_dir();
    const bool keep = dir ? settings::load(dir.value()).keep_in_background : true;
    if (keep) {
      event.prevent_close = true;
      (void)window.hide();
    }
  }
}

platform::AppHandlers handlers() {
  platform::AppHandlers h;
  h.on_second_launch = [](platform::App& app, std::vector<std::string>, std::string) { window::show_main(app); };
  h.menu = menu::build;
  h.on_menu = menu::handle;
  h.on_window_event = on_window_event;
  h.invoke = commands::invoke;
  h.setup = setup;
  h.on_run_event = [](platform::App& app, platform::RunEvent event) {
    if (event == platform::RunEvent::Reopen) window::show_main(app);
  };
  h.window_state_deny = {quick_ask::kLabel};
  return h;
}

}  // namespace vemra
