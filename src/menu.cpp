/*
 * Builds the menu bar as plain data and acts on the id of a chosen item. handle() checks ids in a
 * fixed order: first the four that need no window, then "about", the two zoom steps, the fixed
 * scripts of kScriptItems, and last the command items of kForwardItems. Those last ones bring
 * "main" forward before send() emits the "vemra:command" event built by to_json(). An id that
 * appears in build() but that no branch of handle() names does nothing when chosen.
 */
#include "menu.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "updates.hpp"
#include "main_window.hpp"

namespace vemra::menu {

namespace {

using platform::MenuEntry;
using platform::PredefinedItem;

// Wraps MenuEntry::item so that build() can leave out the accelerator, which is then passed as
// empty text.
MenuEntry item(const char* id, const char* label, const char* accelerator = "") {
  return MenuEntry::item(id, label, accelerator);
}
MenuEntry separator() { return MenuEntry::separator(); }
MenuEntry predefined(PredefinedItem which) { return MenuEntry::predefined_item(which); }

// Items that bring "main" forward and then send it a command value.
constexpr std::array kForwardItems = {
    CommandItem{"search", "open-search"},       CommandItem{"settings", "open-settings"},
    CommandItem{"shortcuts", "open-shortcuts"}, CommandItem{"sign-out", "sign-out"},
    CommandItem{"new-post", "new-post"},        CommandItem{"new-mirl-chat", "new-mirl-chat"},
    CommandItem{"go-home", "go-home"},          CommandItem{"go-mirl", "go-mirl"},
    CommandItem{"go-content", "go-content"},    CommandItem{"go-calendar", "go-calendar"},
    CommandItem{"toggle-sidebar", "toggle-sidebar"},
};

// Items that run a fixed script in the page of "main".
struct Script {
  // Compared exactly with the chosen id in handle(), and the first matching row wins.
  std::string_view id;
  // Run as given by Window::eval in the page of "main", and its outcome is dropped.
  const char* script;
};
// The zoom-reset script writes '1', the same value zoom_step_script assumes when the body has no
// zoom yet. A reset and a first step therefore start from the same base.
constexpr std::array kScriptItems = {
    Script{"back", "history.back()"},
    Script{"forward", "history.forward()"},
    Script{"reload", "location.reload()"},
    Script{"zoom-reset", "document.body.style.zoom = '1'"},
};

// Show, then focus; each is asked for whatever became of the other. No unminimize.
void bring_forward(platform::Window& main) {
  (void)main.show();
  (void)main.set_focus();
}

}  // namespace

// ordered_json keeps keys in insertion order. With the single key the result is, for example,
// {"command":"go-home"}.
nlohmann::ordered_json to_json(const CommandPayload& payload) {
  nlohmann::ordered_json j;
  j["command"] = payload.command;
  return j;
}

// The App parameter is unused and this never fails. The item ids here must match the branches of
// handle() for the items to do anything.
platform::Result<platform::Menu> build(platform::App&) {
  // Menus are plain data here; the backend reports what its toolkit cannot build when it
  // installs them.
  return platform::Menu{
      MenuEntry::submenu("Vemra", {item("about", "About Vemra"),
                                   item("check-updates", "Check for Updates…"),
                                   separator(),
                                   item("settings", "Settings…", "CmdOrCtrl+,"),
                                   separator(),
                                   item("sign-out", "Sign Out"),
                                   separator(),
                                   predefined(PredefinedItem::Hide),
                                   predefined(PredefinedItem::HideOthers),
                                   separator(),
                                   item("quit", "Quit Vemra", "CmdOrCtrl+Q")}),
      MenuEntry::submenu("File", {item("new-post", "New Post", "CmdOrCtrl+N"),
                                  item("new-mirl-chat", "New Mirl Chat", "CmdOrCtrl+Shift+N"),
                                  separator(),
                                  predefined(PredefinedItem::CloseWindow)}),
      MenuEntry::submenu("Edit", {predefined(PredefinedItem::Undo),
                                  predefined(PredefinedItem::Redo),
                                  separator(),
                                  predefined(PredefinedItem::Cut),
                                  predefined(PredefinedItem::Copy),
                                  predefined(PredefinedItem::Paste),
                                  predefined(PredefinedItem::SelectAll)}),
      MenuEntry::submenu("View", {item("go-home", "Home", "CmdOrCtrl+1"),
                                  item("go-mirl", "Mirl", "CmdOrCtrl+2"),
                                  item("go-content", "Content", "CmdOrCtrl+3"),
                                  item("go-calendar", "Calendar", "CmdOrCtrl+4"),
                                  separator(),
                                  item("search", "Search", "CmdOrCtrl+K"),
                                  item("toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+\\"),
                                  separator(),
                                  item("reload", "Reload", "CmdOrCtrl+R"),
                                  item("zoom-reset", "Actual Size", "CmdOrCtrl+0"),
                                  item("zoom-in", "Zoom In", "CmdOrCtrl+="),
                                  item("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
                                  separator(),
                                  predefined(PredefinedItem::FullScreen)}),
      MenuEntry::submenu("Go", {item("back", "Back", "CmdOrCtrl+["), item("forward", "Forward", "CmdOrCtrl+]")}),
      MenuEntry::submenu("Window", {predefined(PredefinedItem::Minimize), predefined(PredefinedItem::Maximize)}),
      MenuEntry::submenu("Help", {item("help", "Vemra Help Center"),
                                  item("shortcuts", "Keyboard Shortcuts"),
                                  item("report-issue", "Report an Issue")}),
  };
}

// Worked example: a body zoom of "1.95" plus 0.1 gives 2.05, which is clamped to 2. An unset zoom
// counts as '1', so a first zoom-out gives 0.9 and a zoom-out from 0.5 stays at 0.5.
std::string zoom_step_script(double step) {
  std::array<char, 32> text{};
  // to_chars with no format writes the shortest text that reads back as the same double, so 0.1
  // becomes "0.1". The parentheses around it make a negative step read as "+ (-0.1)".
  const auto written = std::to_chars(text.data(), text.data() + text.size(), step);
  return "document.body.style.zoom = String(Math.min(2, Math.max(0.5, parseFloat(document.body.style.zoom || '1') + (" +
         std::string(text.data(), written.ptr) + "))))";
}

// A linear scan where the first match wins. An empty span or an unknown id gives nullptr, which
// handle() takes to mean the id is not a command item.
const char* command_of(std::span<const CommandItem> items, std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return item.command;
  }
  return nullptr;
}

// Looks up "main" itself, so callers need no window in hand. When the window is gone, nothing is
// emitted.
void send(platform::App& app, const std::string& command) {
  if (auto main = app.window(window::kMainLabel)) {
    (void)main->emit(kCommandEvent, to_json(CommandPayload{command}));
  }
}

void handle(platform::App& app, const std::string& id) {
  // These need no window: quitting and checking for updates must work after "main" is gone.
  if (id == "quit") return app.exit(0);
  if (id == "check-updates") return updates::check_now(app);
  // The Help pages go to the user's browser, and the result of open_external is dropped.
  if (id == "help") return (void)app.open_external(kHelpCenterUrl);
  if (id == "report-issue") return (void)app.open_external(kContactUrl);

  // Every branch from here on acts on "main", so a missing window ends the item silently.
  const auto main = app.window(window::kMainLabel);
  if (!main) return;
  // Unlike the command items below, "about" sends its command without showing or focusing the
  // window.
  if (id == "about") return send(app, "open-about");  // the window stays where it is
  if (id == "zoom-in") return (void)main->eval(zoom_step_script(0.1));
  if (id == "zoom-out") return (void)main->eval(zoom_step_script(-0.1));
  // Back, forward, reload and zoom-reset run their fixed scripts without bringing the window
  // forward.
  for (const auto& row : kScriptItems) {
    if (row.id == id) return (void)main->eval(row.script);
  }
  // The last test: a command item shows and focuses "main", then emits its value. Any other id
  // falls through, and nothing happens.
  if (const char* command = command_of(kForwardItems, id)) {
    bring_forward(*main);
    send(app, command);
  }
}

}  // namespace vemra::menu
