/*
 * Builds the status-bar item and keeps it in step with the review count. config assembles the
 * icon, tooltip and starting menu, and build hands it to the platform with a callback that routes
 * each chosen id to handle. build then returns a Tray naming the items that set_status rewrites
 * later. handle opens the bar, shows main, quits or checks for updates; for the ids in
 * kForwardItems it brings main forward and sends a command. set_status derives the badge,
 * approvals line and tooltip from one count, so all three agree.
 */
#include "tray.hpp"

#include <array>

#include "menu.hpp"
#include "platform/key_combo.hpp"
#include "platform/text.hpp"
#include "quick_ask.hpp"
#include "updates.hpp"
#include "main_window.hpp"

namespace vemra::tray {

namespace {

// Also the approvals item's starting text, so the menu at start matches what status_text gives for
// zero.
constexpr std::string_view kNoReviews = "No posts waiting for review";
// Joins the tooltip and the status, e.g. count 3 gives "Vemra · Review 3 posts waiting…".
constexpr std::string_view kMiddleDot = " · ";

// Items that bring "main" forward and then send it a command value; the command goes out even
// when there is no main window to bring forward.
constexpr std::array kForwardItems = {
    menu::CommandItem{"tray-search", "open-search"},   menu::CommandItem{"tray-new-post", "new-post"},
    menu::CommandItem{"tray-calendar", "go-calendar"}, menu::CommandItem{"tray-settings", "open-settings"},
    menu::CommandItem{"tray-approvals", "go-approvals"},
};

}  // namespace

platform::TrayConfig config() {
  using platform::MenuEntry;
  platform::TrayConfig c;
  c.id = kIconId;
  c.icon_svg = std::string(icon_svg());
  c.icon_png = std::string(icon_png());
  c.tooltip = kTooltip;
  // The two header items are built with a final false; set_status later passes count != 0 for
  // approvals and always false for the workspace.
  c.menu = {
      MenuEntry::item(kWorkspaceItem, "Vemra", "", false),
      MenuEntry::item(kApprovalsItem, std::string(kNoReviews), "", false),
      MenuEntry::separator(),
      MenuEntry::item("tray-new-post", "New Post", "CmdOrCtrl+N"),
      MenuEntry::item("tray-mirl", "Ask Mirl…", platform::accelerator_text(quick_ask::kShortcut)),
      MenuEntry::item("tray-search", "Search…", "CmdOrCtrl+K"),
      MenuEntry::separator(),
      MenuEntry::item("tray-open", "Open Vemra"),
      MenuEntry::item("tray-calendar", "Calendar"),
      MenuEntry::item("tray-settings", "Settings…", "CmdOrCtrl+,"),
      MenuEntry::item("tray-updates", "Check for Updates…"),
      MenuEntry::separator(),
      MenuEntry::item("tray-quit", "Quit Vemra", "CmdOrCtrl+Q"),
  };
  return c;
}

platform::Result<Tray> build(platform::App& app) {
  // The callback keeps a reference to app, so app must outlive the tray.
  auto created = app.create_tray(config(), [&app](const std::string& id) { handle(app, id); });
  if (!created) return created.error();
  return Tray{kIconId, kWorkspaceItem, kApprovalsItem};
}

void handle(platform::App& app, const std::string& id) {
  if (id == "tray-mirl") return quick_ask::show(app);
  if (id == "tray-open") return window::show_main(app);
  if (id == "tray-quit") return app.exit(0);  // no window is needed to quit
  if (id == "tray-updates") return updates::check_now(app);
  // A null result means the id is not in kForwardItems; such ids fall through and do nothing.
  if (const char* command = menu::command_of(kForwardItems, id)) {
    window::show_main(app);
    menu::send(app, command);
  }
}

std::string status_text(std::uint32_t count) {
  if (count == 0) return std::string(kNoReviews);
  if (count == 1) return "Review 1 post waiting…";
  // Counts of 100 and up all show "99+"; 42 shows "42".
  const std::string number = count >= 100 ? "99+" : std::to_string(count);
  return "Review " + number + " posts waiting…";
}

std::string workspace_label(std::string_view name) {
  const std::string trimmed = platform::text::trim_whitespace(name);
  if (trimmed.empty()) return kTooltip;
  return platform::text::truncate_with_ellipsis(trimmed, kWorkspaceLimit);
}

void set_status(platform::App& app, const Tray& tray, std::uint32_t count, const std::optional<std::string>& workspace) {
  // Every step is fire and forget: a failure must not keep the others from running.
  if (app.window(window::kMainLabel)) {
    (void)app.set_badge_count(count == 0 ? std::nullopt : std::optional<unsigned>(count));
  }
  // Computed once and used for both the approvals line and the tooltip.
  const std::string status = status_text(count);
  (void)app.set_tray_item(tray.approvals_item, status, count != 0);
  // With no workspace given, the line keeps its previous text.
  if (workspace) (void)app.set_tray_item(tray.workspace_item, workspace_label(*workspace), false);
  (void)app.set_tray_tooltip(count == 0 ? std::string(kTooltip) : kTooltip + std::string(kMiddleDot) + status);
}

}  // namespace vemra::tray
