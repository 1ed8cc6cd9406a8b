#pragma once
// The status-bar item: its icon, tooltip and menu, and the review status it mirrors together with
// the dock badge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace vemra {

// What set_status changes later: the icon and two menu items, named by their ids. The objects
// themselves belong to the platform; this holds no state of its own.
struct Tray {
  std::string status_icon;
  std::string workspace_item;
  std::string approvals_item;
};

}  // namespace vemra

namespace vemra::tray {

inline constexpr const char* kIconId = "main";
inline constexpr const char* kTooltip = "Vemra";
inline constexpr const char* kWorkspaceItem = "tray-workspace";
inline constexpr const char* kApprovalsItem = "tray-approvals";
// Longest workspace name shown whole, in Unicode scalar values.
inline constexpr std::size_t kWorkspaceLimit = 40;

// The icon: a symbolic SVG, black shapes on nothing, which panels recolour to their own
// foreground (the desktop's form of a template image).
[[nodiscard]] std::string_view icon_svg();
// The same icon rendered at 36 x 36 (PNG, black on transparent), for panels that take a picture.
[[nodiscard]] std::string_view icon_png();

// The icon, tooltip and the thirteen menu entries as they are at start.
[[nodiscard]] platform::TrayConfig config();

// Creates the status-bar item with the menu handler; the platform's error is returned unchanged.
[[nodiscard]] platform::Result<Tray> build(platform::App& app);

// The status-bar menu handler: acts on the chosen item's id (exact, case-sensitive); other ids,
// the application menu's included, do nothing. Failures are dropped.
void handle(platform::App& app, const std::string& id);

// "No posts waiting for review", "Review 1 post waiting…", "Review <n> posts waiting…" with
// "99+" from 100 on.
[[nodiscard]] std::string status_text(std::uint32_t count);

// The workspace line: the name without surrounding white space, "Vemra" when nothing is left,
// cut to 39 characters and "…" when longer than 40.
[[nodiscard]] std::string workspace_label(std::string_view name);

// Mirrors the count on the dock badge (only while "main" exists; 0 clears it), the approvals line
// and the tooltip, and shows the workspace when one is given. Reports no failure.
void set_status(platform::App& app, const Tray& tray, std::uint32_t count, const std::optional<std::string>& workspace);

}  // namespace vemra::tray
