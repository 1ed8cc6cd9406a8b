// The application menu: its whole structure, and what each item does with and without a main
// window, over the fake platform.
#include "menu.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "counting_updater.hpp"
#include "fake_app.hpp"
#include "fake_windows.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::MenuEntry;

// One entry as a line: "item <id> | <label> | <accelerator>", "separator", "predefined <n>".
std::string describe(const MenuEntry& e) {
  // Only items print a label and an accelerator; a disabled item gets a " (disabled)" suffix, so
  // an expected line without it also asserts the item is enabled.
  switch (e.kind) {
    case MenuEntry::Kind::Item:
      return "item " + e.id + " | " + e.label + " | " + e.accelerator + (e.enabled ? "" : " (disabled)");
    case MenuEntry::Kind::Separator:
      return "separator";
    case MenuEntry::Kind::Predefined:
      // Prints the enum's integer value, which is why expected lines are built with predefined()
      // rather than typed as numbers.
      return "predefined " + std::to_string(static_cast<int>(e.predefined));
    case MenuEntry::Kind::Submenu:
      return "submenu " + e.label;
  }
  // Reached only if kind holds a value outside the four enumerators.
  return "?";
}

using vemra::testing::window_config;

// Describes a freshly made predefined entry, so the expected text comes from the same describe
// path as the real entries.
std::string predefined(platform::PredefinedItem which) { return describe(MenuEntry::predefined_item(which)); }

// Seven top-level submenus in this order, each checked child by child. An item with no accelerator
// ends in an empty field after the last " | ".
TEST(MenuBuild, HasEverySubmenuAndEntryInOrder) {
  using P = platform::PredefinedItem;
  struct Submenu {
    std::string label;
    std::vector<std::string> entries;
  };
  const std::vector<Submenu> expected = {
      {"Vemra",
       {"item about | About Vemra | ", "item check-updates | Check for Updates… | ", "separator",
        "item settings | Settings… | CmdOrCtrl+,", "separator", "item sign-out | Sign Out | ", "separator",
        predefined(P::Hide), predefined(P::HideOthers), "separator", "item quit | Quit Vemra | CmdOrCtrl+Q"}},
      {"File",
       {"item new-post | New Post | CmdOrCtrl+N", "item new-mirl-chat | New Mirl Chat | CmdOrCtrl+Shift+N",
        "separator", predefined(P::CloseWindow)}},
      {"Edit",
       {predefined(P::Undo), predefined(P::Redo), "separator", predefined(P::Cut), predefined(P::Copy),
        predefined(P::Paste), predefined(P::SelectAll)}},
      {"View",
       {"item go-home | Home | CmdOrCtrl+1", "item go-mirl | Mirl | CmdOrCtrl+2",
        "item go-content | Content | CmdOrCtrl+3", "item go-calendar | Calendar | CmdOrCtrl+4", "separator",
        "item search | Search | CmdOrCtrl+K", "item toggle-sidebar | Toggle Sidebar | CmdOrCtrl+\\", "separator",
        "item reload | Reload | CmdOrCtrl+R", "item zoom-reset | Actual Size | CmdOrCtrl+0",
        "item zoom-in | Zoom In | CmdOrCtrl+=", "item zoom-out | Zoom Out | CmdOrCtrl+-", "separator",
        predefined(P::FullScreen)}},
      {"Go", {"item back | Back | CmdOrCtrl+[", "item forward | Forward | CmdOrCtrl+]"}},
      {"Window", {predefined(P::Minimize), predefined(P::Maximize)}},
      {"Help",
       {"item help | Vemra Help Center | ", "item shortcuts | Keyboard Shortcuts | ",
        "item report-issue | Report an Issue | "}},
  };

  const vemra::testing::ScratchDir scratch;

  fake::FakeApp app(scratch.path());
  auto menu = vemra::menu::build(app);
  ASSERT_TRUE(menu.ok()) << menu.message();
  // Asserting the size first keeps (*menu)[i] within range below.
  ASSERT_EQ(menu->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    const auto& submenu = (*menu)[i];
    EXPECT_EQ(submenu.kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(submenu.label, expected[i].label);
    EXPECT_TRUE(submenu.enabled);
    std::vector<std::string> got;
    for (const auto& entry : submenu.children) got.push_back(describe(entry));
    EXPECT_EQ(got, expected[i].entries);
  }
}

// Walks only the top-level submenus' direct children, and only Item entries. rfind("tray-", 0)
// returns 0 only when the id starts with that prefix. The 22 items are the 5 of Vemra, 2 of File,
// 10 of View, 2 of Go and 3 of Help.
TEST(MenuBuild, IdsAreUniqueAndNeverThoseOfTheStatusBarMenu) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  auto menu = vemra::menu::build(app);
  ASSERT_TRUE(menu.ok());
  std::set<std::string> ids;
  for (const auto& submenu : *menu) {
    for (const auto& entry : submenu.children) {
      if (entry.kind != MenuEntry::Kind::Item) continue;
      EXPECT_TRUE(ids.insert(entry.id).second) << "duplicate id " << entry.id;
      EXPECT_NE(entry.id.rfind("tray-", 0), 0u) << entry.id;
    }
  }
  EXPECT_EQ(ids.size(), 22u);
}

// The step is appended in its shortest text form, and the script clamps the new zoom to between
// 0.5 and 2, reading an unset zoom as 1. From an unset zoom, a step of 0.1 gives 1.1, and from
// 1.95, a step of 0.1 is clamped to 2.
TEST(MenuZoom, StepScriptWritesTheShortestStepText) {
  const std::string head =
      "document.body.style.zoom = String(Math.min(2, Math.max(0.5, parseFloat(document.body.style.zoom || '1') + (";
  EXPECT_EQ(vemra::menu::zoom_step_script(0.1), head + "0.1))))");
  EXPECT_EQ(vemra::menu::zoom_step_script(-0.1), head + "-0.1))))");
  EXPECT_EQ(vemra::menu::zoom_step_script(0.25), head + "0.25))))");
}

// send emits "vemra:command" only to main, with the command inside a JSON object, so its quotes
// arrive escaped. quick-ask is never touched, and without main the call does nothing.
TEST(MenuSend, EmitsTheCommandPayloadToMainOnly) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window_config("main", "index.html")).ok());
  ASSERT_TRUE(app.create_window(window_config("quick-ask", "quick-ask.html", false)).ok());
  vemra::menu::send(app, "go-home \"quoted\"");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].window, "main");
  EXPECT_EQ(app.events()[0].event, "vemra:command");
  EXPECT_EQ(app.events()[0].payload.dump(), R"({"command":"go-home \"quoted\""})");
  EXPECT_TRUE(app.fake_window("quick-ask")->operations().empty());

  app.destroy_window("main");
  vemra::menu::send(app, "go-home");  // nobody to send to: nothing happens
  EXPECT_EQ(app.events().size(), 1u);
}

// What one chosen item should have done.
struct Effect {
  std::vector<std::string> main_ops;  // operations on "main", in order
  std::vector<std::string> commands;  // "vemra:command" values sent to "main"
  std::vector<std::string> scripts;   // scripts evaluated in "main"
  std::vector<std::string> opened;    // URLs handed to the external opener
  bool exits = false;                 // exit(0) asked for
  // Set when one update check should be counted once background tasks have run.
  bool checks_updates = false;
};

// The expected effects of one id, with a main window and without one.
struct HandleCase {
  std::string id;
  Effect with_main;
  Effect without_main;
};

// Built with zoom_step_script for steps of plus and minus 0.1, so these rows follow its text
// format.
const std::string kZoomIn = vemra::menu::zoom_step_script(0.1);
const std::string kZoomOut = vemra::menu::zoom_step_script(-0.1);

// Shows and focuses main without unminimizing it, then emits the command.
Effect forward_then(std::string command) {
  Effect e;
  e.main_ops = {"show", "set_focus", "emit vemra:command"};
  e.commands = {std::move(command)};
  return e;
}
// Evaluated in main without bringing it forward.
Effect script(std::string text) {
  Effect e;
  e.main_ops = {"eval"};
  e.scripts = {std::move(text)};
  return e;
}
// Touches no window; only the external opener receives the URL.
Effect opens(std::string url) {
  Effect e;
  e.opened = {std::move(url)};
  return e;
}

// Per the rows, quit, check-updates, help and report-issue act the same with or without main, and
// every other id does nothing without it. about emits without show or set_focus.
std::vector<HandleCase> handle_cases() {
  Effect quit;
  quit.exits = true;
  Effect check;
  check.checks_updates = true;
  const Effect help = opens("https://help.vemra.io/");
  const Effect contact = opens("https://vemra.io/contact");
  Effect about;  // sent without bringing the window forward
  about.main_ops = {"emit vemra:command"};
  about.commands = {"open-about"};
  return {
      {"quit", quit, quit},
      {"check-updates", check, check},
      {"help", help, help},
      {"report-issue", contact, contact},
      {"about", about, {}},
      {"back", script("history.back()"), {}},
      {"forward", script("history.forward()"), {}},
      {"reload", script("location.reload()"), {}},
      {"zoom-reset", script("document.body.style.zoom = '1'"), {}},
      {"zoom-in", script(kZoomIn), {}},
      {"zoom-out", script(kZoomOut), {}},
      {"search", forward_then("open-search"), {}},
      {"settings", forward_then("open-settings"), {}},
      {"shortcuts", forward_then("open-shortcuts"), {}},
      {"sign-out", forward_then("sign-out"), {}},
      {"new-post", forward_then("new-post"), {}},
      {"new-mirl-chat", forward_then("new-mirl-chat"), {}},
      {"go-home", forward_then("go-home"), {}},
      {"go-mirl", forward_then("go-mirl"), {}},
      {"go-content", forward_then("go-content"), {}},
      {"go-calendar", forward_then("go-calendar"), {}},
      {"toggle-sidebar", forward_then("toggle-sidebar"), {}},
      // Not ids of this menu: exact, case-sensitive, whole text.
      {"tray-quit", {}, {}},
      {"tray-search", {}, {}},
      {"Quit", {}, {}},
      {"quit ", {}, {}},
      {"", {}, {}},
  };
}

// A true parameter runs every row with a main window and false without one. quick-ask always
// exists, so each row also proves it is left alone.
class MenuHandle : public ::testing::TestWithParam<bool> {
 protected:
  void check(const HandleCase& c) {
    const bool with_main = GetParam();
    const Effect& want = with_main ? c.with_main : c.without_main;
    SCOPED_TRACE("id \"" + c.id + "\"" + (with_main ? " with main" : " without main"));
    const vemra::testing::ScratchDir scratch;
    fake::FakeApp app(scratch.path());
    // Counts update checks, which run as background tasks; that is why run_pending comes before
    // the count is read.
    auto checks = fake::UpdateChecks::install(app);
    if (with_main) {
      ASSERT_TRUE(app.create_window(window_config("main", "index.html")).ok());
    }
    ASSERT_TRUE(app.create_window(window_config("quick-ask", "quick-ask.html", false)).ok());

    vemra::menu::handle(app, c.id);

    // Window operations and scripts can only be read when main exists.
    if (with_main) {
      EXPECT_EQ(app.fake_window("main")->operations(), want.main_ops);
      EXPECT_EQ(app.fake_window("main")->scripts(), want.scripts);
    }
    EXPECT_EQ(vemra::testing::commands_sent(app), want.commands);
    EXPECT_EQ(app.opened_urls(), want.opened);
    // Holds 0 only when the id asked to exit and stays empty otherwise.
    EXPECT_EQ(app.exit_status(), want.exits ? std::optional<int>(0) : std::nullopt);
    EXPECT_TRUE(app.fake_window("quick-ask")->operations().empty());
    app.background_tasks().run_pending();
    EXPECT_EQ(checks->count(), want.checks_updates ? 1 : 0);
  }
};

TEST_P(MenuHandle, EveryIdDoesWhatItsRowSays) {
  for (const auto& c : handle_cases()) check(c);
}

// Names the two instances from the bool parameter.
INSTANTIATE_TEST_SUITE_P(MainWindow, MenuHandle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithMain" : "WithoutMain"; });

}  // namespace
