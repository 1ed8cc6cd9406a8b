// The status-bar item over the fake platform: what it is built with, what each menu line does,
// the review status, workspace line, tooltip and badge, and the command set_badge.
#include "tray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "web_origin.hpp"
#include "counting_updater.hpp"
#include "fake_app.hpp"
#include "fake_windows.hpp"
#include "scratch_dir.hpp"
#include "startup.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::MenuEntry;

// Concatenates `unit` `times` times, and gives an empty string for zero or a negative count. The
// workspace cases use it to build names of exactly 40 and 41 characters. An emoji unit counts as
// one character there, though it takes four bytes in UTF-8.
std::string repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

using vemra::testing::window_config;


// Builds the status-bar item on a fresh fake application. It checks the handles that build
// returns, the config the platform received (id, tooltip, SVG and PNG icon), and all thirteen menu
// entries in order.
TEST(TrayBuild, CreatesTheIconAndTheThirteenEntries) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  auto tray = vemra::tray::build(app);
  ASSERT_TRUE(tray.ok()) << tray.message();
  EXPECT_EQ(tray->status_icon, "main");
  EXPECT_EQ(tray->workspace_item, "tray-workspace");
  EXPECT_EQ(tray->approvals_item, "tray-approvals");

  // The fake keeps the config handed to the platform. The tooltip is checked both in that config
  // and through the fake's current tooltip.
  const auto config = app.tray();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->id, "main");
  EXPECT_EQ(config->tooltip, "Vemra");
  EXPECT_EQ(app.tray_tooltip(), "Vemra");

  // A template image in the desktop's form: an SVG of black filled shapes and nothing a panel's
  // recolouring (which replaces the fill of rect, circle and path) would leave as it is: no
  // strokes, no raster image, no styles, no second colour.
  const std::string& svg = config->icon_svg;
  EXPECT_EQ(svg, std::string(vemra::tray::icon_svg()));
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  // The element pattern captures the tag name after "<", so closing tags beginning "</" never
  // match. The fill pattern collects every fill value in the text.
  const std::regex element("<([A-Za-z]+)"), fill("fill=\"([^\"]*)\"");
  std::set<std::string> elements, fills;
  int shapes = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it) {
    elements.insert((*it)[1]);
    // "svg" and "g" only group other elements, so any other tag counts as a drawn shape, and at
    // least one is required.
    if ((*it)[1] != "svg" && (*it)[1] != "g") ++shapes;
  }
  for (std::sregex_iterator it(svg.begin(), svg.end(), fill), end; it != end; ++it) fills.insert((*it)[1]);
  EXPECT_GT(shapes, 0);
  for (const auto& name : elements) {
    EXPECT_TRUE(std::set<std::string>({"svg", "g", "rect", "circle", "path"}).contains(name)) << name;
  }
  // Every fill value must be "#000000", and at least one fill must exist, because an empty set
  // would not equal this one.
  EXPECT_EQ(fills, std::set<std::string>{"#000000"});
  for (const char* unwanted : {"stroke", "style", "opacity", "<image", "href"}) {
    EXPECT_EQ(svg.find(unwanted), std::string::npos) << unwanted;
  }

  // The same artwork as a picture, rendered from the SVG when the program is built: a PNG of
  // 36 x 36 pixels, 8 bits per channel, RGBA (colour type 6), as its header says.
  const std::string& png = config->icon_png;
  EXPECT_EQ(png, std::string(vemra::tray::icon_png()));
  // 33 bytes cover the 8-byte signature and the whole header chunk (length, type, 13 data bytes,
  // checksum). This keeps every index read below in range.
  ASSERT_GE(png.size(), 33U);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The cast to unsigned char keeps bytes at or above 0x80 from being sign-extended when they are
  // widened.
  const auto byte = [&png](std::size_t i) { return static_cast<unsigned char>(png[i]); };
  // Reads four bytes as a big-endian unsigned number: bytes 00 00 00 24 give 0x24, which is 36.
  const auto u32 = [&byte](std::size_t i) {
    return (std::uint32_t{byte(i)} << 24) | (std::uint32_t{byte(i + 1)} << 16) | (std::uint32_t{byte(i + 2)} << 8) |
           byte(i + 3);
  };
  EXPECT_EQ(u32(16), 36U);
  EXPECT_EQ(u32(20), 36U);
  EXPECT_EQ(byte(24), 8);
  EXPECT_EQ(byte(25), 6);

  // One expected menu row. Separators are compared only by kind, so their other fields are
  // placeholders.
  struct Line {
    MenuEntry::Kind kind;
    std::string id, label, accelerator;
    bool enabled;
  };
  using K = MenuEntry::Kind;
  const std::vector<Line> expected = {
      {K::Item, "tray-workspace", "Vemra", "", false},
      {K::Item, "tray-approvals", "No posts waiting for review", "", false},
      {K::Separator, "", "", "", true},
      {K::Item, "tray-new-post", "New Post", "CmdOrCtrl+N", true},
      {K::Item, "tray-mirl", "Ask Mirl…", "Alt+Shift+Space", true},
      {K::Item, "tray-search", "Search…", "CmdOrCtrl+K", true},
      {K::Separator, "", "", "", true},
      {K::Item, "tray-open", "Open Vemra", "", true},
      {K::Item, "tray-calendar", "Calendar", "", true},
      {K::Item, "tray-settings", "Settings…", "CmdOrCtrl+,", true},
      {K::Item, "tray-updates", "Check for Updates…", "", true},
      {K::Separator, "", "", "", true},
      {K::Item, "tray-quit", "Quit Vemra", "CmdOrCtrl+Q", true},
  };
  // ASSERT rather than EXPECT, so the indexed loop never reads past the end of a shorter menu.
  ASSERT_EQ(config->menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Failure output numbers the entries from 1, matching the order in `expected`.
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const auto& got = config->menu[i];
    EXPECT_EQ(got.kind, expected[i].kind);
    // Separators skip the id, label, accelerator and enabled checks.
    if (got.kind != K::Item) continue;
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.label, expected[i].label);
    EXPECT_EQ(got.accelerator, expected[i].accelerator);
    EXPECT_EQ(got.enabled, expected[i].enabled);
  }
}

// When the platform refuses the status-bar item, build returns the platform's message unchanged.
// setup fails with that same message and registers no Tray in the application state.
TEST(TrayBuild, PlatformErrorIsReturnedAndFailsSetup) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  app.fail_tray("no status bar");
  auto tray = vemra::tray::build(app);
  ASSERT_FALSE(tray.ok());
  EXPECT_EQ(tray.message(), "no status bar");

  auto setup = vemra::setup(app);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.message(), "no status bar");
  EXPECT_EQ(app.state<vemra::Tray>(), nullptr);
}

// A successful setup both creates the status-bar item and stores the Tray as managed state, which
// set_badge later looks up.
TEST(TrayBuild, SetupRegistersTheTray) {
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(vemra::setup(app).ok());
  auto tray = app.state<vemra::Tray>();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->approvals_item, "tray-approvals");
  EXPECT_TRUE(app.tray().has_value());
}

// What one chosen line of the status-bar menu should have done.
struct TrayCase {
  // The id handed to the fake's menu handler, including ids that must match nothing.
  std::string id;
  std::vector<std::string> main_ops;  // with a main window
  std::vector<std::string> bar_ops;   // on the Quick Ask window
  std::vector<std::string> commands;  // "vemra:command" values that reached "main"
  // Whether choosing the line makes the application exit, expected with status 0.
  bool exits = false;
  // Whether exactly one update check runs once the pending background tasks have run.
  bool checks_updates = false;
};

// The operations a hidden, minimised main window receives when it is brought forward, in this
// order.
const std::vector<std::string> kShow = {"show", "unminimize", "set_focus"};
// The same three operations, followed by the command event emitted to the main window once it is
// shown.
const std::vector<std::string> kShowThenEmit = {"show", "unminimize", "set_focus", "emit vemra:command"};

// A row for an id that must touch neither window, send no command, not exit and start no update
// check.
TrayCase nothing(std::string id) { return {std::move(id), {}, {}, {}, false, false}; }

std::vector<TrayCase> tray_cases() {
  // Ask Mirl moves the Quick Ask window to a position derived from the one 1920 x 1080 monitor and
  // the cursor at 100,100 set below, then shows and focuses it. The main window is left alone.
  return {
      {"tray-mirl", {}, {"set_position 640.000000,804.000000", "show", "set_focus"}, {}, false, false},
      {"tray-open", kShow, {}, {}, false, false},
      {"tray-quit", {}, {}, {}, true, false},
      {"tray-updates", {}, {}, {}, false, true},
      {"tray-search", kShowThenEmit, {}, {"open-search"}, false, false},
      {"tray-new-post", kShowThenEmit, {}, {"new-post"}, false, false},
      {"tray-calendar", kShowThenEmit, {}, {"go-calendar"}, false, false},
      {"tray-settings", kShowThenEmit, {}, {"open-settings"}, false, false},
      {"tray-approvals", kShowThenEmit, {}, {"go-approvals"}, false, false},
      // Nothing: the workspace line, the application menu's ids, near misses.
      nothing("tray-workspace"),
      nothing("quit"),
      nothing("search"),
      nothing("Tray-quit"),
      nothing("tray-quit "),
      nothing(""),
  };
}

// The parameter says whether a main window exists when the menu line is chosen.
class TrayMenu : public ::testing::TestWithParam<bool> {};

// Each case gets its own scratch folder and fake application. Operations, commands, exit status
// and update checks from one id therefore never carry over to the next.
TEST_P(TrayMenu, EveryIdDoesWhatItsRowSays) {
  const bool with_main = GetParam();
  for (const auto& c : tray_cases()) {
    SCOPED_TRACE("id \"" + c.id + "\"" + (with_main ? " with main" : " without main"));
    const vemra::testing::ScratchDir scratch;
    fake::FakeApp app(scratch.path());
    // Counts the update checks started through the fake application.
    auto checks = fake::UpdateChecks::install(app);
    // A single monitor at scale 1.0 and a fixed cursor make the Quick Ask position in the Ask Mirl
    // row exact.
    app.set_monitors({platform::Monitor{{0, 0}, {1920, 1080}, 1.0}}, 0);
    app.set_cursor({100, 100});
    if (with_main) {
      ASSERT_TRUE(app.create_window(window_config("main", "index.html", false)).ok());
      // Starting minimised makes the show path observable: the main window must receive unminimize
      // and end up not minimised.
      app.fake_window("main")->set_minimized(true);
    }
    ASSERT_TRUE(app.create_window(window_config("quick-ask", "quick-ask.html", false)).ok());
    ASSERT_TRUE(vemra::tray::build(app).ok());

    app.choose_tray_item(c.id);  // through the handler the status-bar item was built with

    if (with_main) {
      EXPECT_EQ(app.fake_window("main")->operations(), c.main_ops);
      // Only the rows that bring the main window forward check that it ends visible and not
      // minimised.
      if (c.main_ops.size() >= 3) {
        EXPECT_TRUE(app.fake_window("main")->visible());
        EXPECT_FALSE(app.fake_window("main")->minimized());
      }
    }
    EXPECT_EQ(app.fake_window("quick-ask")->operations(), c.bar_ops);
    const auto commands = vemra::testing::commands_sent(app);
    // Without a main window the command still goes out, but no page is there to receive it.
    EXPECT_EQ(commands, with_main ? c.commands : std::vector<std::string>{});
    // Quit is the only row expected to set an exit status.
    EXPECT_EQ(app.exit_status(), c.exits ? std::optional<int>(0) : std::nullopt);
    // Update checks are queued as background tasks, so they are counted only after the pending
    // ones have run.
    app.background_tasks().run_pending();
    EXPECT_EQ(checks->count(), c.checks_updates ? 1 : 0);
  }
}

// The name generator gives readable suffixes, "WithMain" and "WithoutMain", instead of the raw
// bool values.
INSTANTIATE_TEST_SUITE_P(MainWindow, TrayMenu, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithMain" : "WithoutMain"; });

// A fixture with a main window and a built tray. `item` reads the fake's current state of a menu
// entry by id, and `at` throws if the platform has no entry with that id.
class TrayStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<fake::FakeApp>(scratch.path());
    ASSERT_TRUE(app->create_window(window_config("main", "index.html")).ok());
    auto built = vemra::tray::build(*app);
    ASSERT_TRUE(built.ok());
    tray = built.value();
  }
  fake::FakeApp::TrayItemState item(const std::string& id) { return app->tray_items().at(id); }

  vemra::testing::ScratchDir scratch;
  std::unique_ptr<fake::FakeApp> app;
  vemra::Tray tray;
};

// Each call records one badge, and a count of 0 records an empty badge. Counts above 99 show as
// "99+" in the label while the badge keeps the full number: 100 gives badge 100 and "Review 99+
// posts waiting…". The largest 32-bit count behaves the same way.
TEST_F(TrayStatus, CountSetsBadgeApprovalsLineAndTooltip) {
  struct Case {
    std::uint32_t count;
    std::optional<unsigned> badge;
    std::string status;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, "No posts waiting for review"},
      {1, 1u, "Review 1 post waiting…"},
      {2, 2u, "Review 2 posts waiting…"},
      {99, 99u, "Review 99 posts waiting…"},
      {100, 100u, "Review 99+ posts waiting…"},
      {4294967295u, 4294967295u, "Review 99+ posts waiting…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The fake keeps every badge ever set, so the check is that each call adds exactly one.
    const auto badges_before = app->badges().size();
    vemra::tray::set_status(*app, tray, c.count, std::nullopt);
    ASSERT_EQ(app->badges().size(), badges_before + 1);
    EXPECT_EQ(app->badges().back(), c.badge);
    EXPECT_EQ(item("tray-approvals").label, c.status);
    EXPECT_EQ(item("tray-approvals").enabled, c.count != 0);
    // At zero the tooltip is the bare name. Otherwise it is the name, a middle dot, and the same
    // status text as the approvals line.
    EXPECT_EQ(app->tray_tooltip(), c.count == 0 ? "Vemra" : "Vemra · " + c.status);
    EXPECT_EQ(vemra::tray::status_text(c.count), c.status);
    EXPECT_EQ(item("tray-workspace").label, "Vemra") << "no workspace given: the line is kept";
    EXPECT_FALSE(item("tray-workspace").enabled);
  }
}

TEST_F(TrayStatus, BackToZeroClearsTheBadgeAndDisablesTheLine) {
  vemra::tray::set_status(*app, tray, 5, std::nullopt);
  vemra::tray::set_status(*app, tray, 0, std::nullopt);
  // Clearing the badge is recorded as a call of its own, so the history is 5 followed by an empty
  // value.
  EXPECT_EQ(app->badges(), (std::vector<std::optional<unsigned>>{5u, std::nullopt}));
  EXPECT_EQ(item("tray-approvals").label, "No posts waiting for review");
  EXPECT_FALSE(item("tray-approvals").enabled);
  EXPECT_EQ(app->tray_tooltip(), "Vemra");
}

// Workspace names are trimmed of white space, including no-break, ideographic and em spaces. Names
// longer than 40 characters are cut to 39 characters plus an ellipsis, counting code points rather
// than bytes. Blank names fall back to "Vemra", and markup passes through as plain text.
TEST_F(TrayStatus, WorkspaceLineIsTrimmedCutAndShownLiterally) {
  const std::string forty = repeat("a", 40);
  const std::string emoji = "\U0001F680";  // outside the Basic Multilingual Plane: one character
  struct Case {
    std::string name;
    std::string workspace;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"plain", "Acme", "Acme"},
      {"empty", "", "Vemra"},
      {"white space only", " \t\n\u00a0\u3000 ", "Vemra"},
      {"40 characters", forty, forty},
      {"41 characters", forty + "b", repeat("a", 39) + "…"},
      {"40 characters inside spaces", "  " + forty + "\u2003", forty},
      {"40 emoji", repeat(emoji, 40), repeat(emoji, 40)},
      {"41 emoji", repeat(emoji, 41), repeat(emoji, 39) + "…"},
      {"mixed 41", repeat("é", 20) + repeat(emoji, 21), repeat("é", 20) + repeat(emoji, 19) + "…"},
      {"underscores and markup", "_Acme_ <b>Team</b> &amp;", "_Acme_ <b>Team</b> &amp;"},
      {"inner spaces kept", " Acme  Team ", "Acme  Team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count stays at 3 throughout, so only the workspace line is under test here.
    vemra::tray::set_status(*app, tray, 3, c.workspace);
    EXPECT_EQ(item("tray-workspace").label, c.label);
    EXPECT_FALSE(item("tray-workspace").enabled) << "the workspace line is never enabled";
    EXPECT_EQ(vemra::tray::workspace_label(c.workspace), c.label);
  }
  // Passing no workspace keeps the label from the last case, "Acme  Team".
  vemra::tray::set_status(*app, tray, 4, std::nullopt);
  EXPECT_EQ(item("tray-workspace").label, "Acme  Team") << "kept when no name is given";
  EXPECT_EQ(item("tray-approvals").label, "Review 4 posts waiting…");
}

// After "main" is destroyed, set_status records no new badge, so the history stays at 7. It still
// updates both menu lines and the tooltip.
TEST_F(TrayStatus, WithoutMainWindowTheBadgeIsLeftButTheMenuFollows) {
  vemra::tray::set_status(*app, tray, 7, std::nullopt);
  app->destroy_window("main");
  vemra::tray::set_status(*app, tray, 2, "Beta");
  EXPECT_EQ(app->badges(), (std::vector<std::optional<unsigned>>{7u}));
  EXPECT_EQ(item("tray-approvals").label, "Review 2 posts waiting…");
  EXPECT_TRUE(item("tray-approvals").enabled);
  EXPECT_EQ(item("tray-workspace").label, "Beta");
  EXPECT_EQ(app->tray_tooltip(), "Vemra · Review 2 posts waiting…");
}

TEST(TrayStatusFailures, AFailedStepDoesNotStopTheNextOnes) {
  // No status-bar item at all: every menu and tooltip change fails, the badge still goes out.
  const vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  ASSERT_TRUE(app.create_window(window_config("main", "index.html")).ok());
  // The Tray is constructed by hand without calling build, so the platform has no item under these
  // ids. The badge is still recorded once.
  vemra::tray::set_status(app, vemra::Tray{"main", "tray-workspace", "tray-approvals"}, 3, "Acme");
  EXPECT_EQ(app.badges(), (std::vector<std::optional<unsigned>>{3u}));
  // A tray whose approvals id is unknown to the platform: the workspace line and tooltip still change.
  ASSERT_TRUE(vemra::tray::build(app).ok());
  // After build, only the approvals id is unknown to the platform.
  vemra::tray::set_status(app, vemra::Tray{"main", "tray-workspace", "no-such-item"}, 3, "Acme");
  EXPECT_EQ(app.tray_items().at("tray-workspace").label, "Acme");
  EXPECT_EQ(app.tray_tooltip(), "Vemra · Review 3 posts waiting…");
}

// set_badge through the invoke handler, as a page of the web origin in "main" calls it.
class SetBadgeCommand : public ::testing::Test {
 protected:
  // The main window's URL is set to the web origin so that the command's caller check passes. The
  // Tray is then registered as managed state, which set_badge requires.
  void SetUp() override {
    app = std::make_unique<fake::FakeApp>(scratch.path());
    ASSERT_TRUE(app->create_window(window_config("main", "index.html")).ok());
    app->fake_window("main")->set_url(vemra::config::web_origin().href());
    auto built = vemra::tray::build(*app);
    ASSERT_TRUE(built.ok());
    ASSERT_TRUE(app->manage(std::make_shared<vemra::Tray>(built.value())).ok());
  }

  // Sends set_badge through the command dispatcher and returns its answer. The placeholder answer
  // stays if no answer arrives. The test expects invoke to return true and the responder to be
  // called exactly once.
  platform::Answer call(ordered_json args, const std::string& window = "main") {
    platform::Answer got{false, "<no answer>"};
    int answers = 0;
    platform::Invoke invoke{"set_badge", platform::args::CallArgs{std::move(args)}, window,
                            platform::Responder([&](platform::Answer a) {
                              got = std::move(a);
                              ++answers;
                            })};
    EXPECT_TRUE(vemra::commands::invoke(*app, invoke));
    EXPECT_EQ(answers, 1);
    return got;
  }
  std::string workspace() { return app->tray_items().at("tray-workspace").label; }
  std::string approvals() { return app->tray_items().at("tray-approvals").label; }

  vemra::testing::ScratchDir scratch;
  std::unique_ptr<fake::FakeApp> app;
};

// The cases share one application and run in order. "zero passed on" therefore keeps "Acme" from
// the case before it, because it gives no workspace. "largest count" uses the top 32-bit value and
// a padded name that is trimmed to "Beta".
TEST_F(SetBadgeCommand, AcceptsCountWithOrWithoutWorkspace) {
  struct Case {
    std::string name;
    ordered_json args;
    std::optional<unsigned> badge;
    std::string workspace;
  };
  const std::vector<Case> cases = {
      {"count alone", {{"count", 3}}, 3u, "Vemra"},
      {"workspace null", {{"count", 3}, {"workspace", nullptr}}, 3u, "Vemra"},
      {"workspace text", {{"count", 3}, {"workspace", "Acme"}}, 3u, "Acme"},
      {"zero passed on", {{"count", 0}}, std::nullopt, "Acme"},
      {"largest count", {{"count", 4294967295u}, {"workspace", "  Beta "}}, 4294967295u, "Beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.args);
    EXPECT_TRUE(answer.ok) << answer.json;
    // A successful call answers with the JSON text null.
    EXPECT_EQ(answer.json, "null");
    ASSERT_FALSE(app->badges().empty());
    EXPECT_EQ(app->badges().back(), c.badge);
    EXPECT_EQ(workspace(), c.workspace);
  }
}

TEST_F(SetBadgeCommand, RefusesBadArgumentsAndCallersWithoutChangingAnything) {
  const std::string count = "invalid args `count` for command `set_badge`: ";
  const std::string ws = "invalid args `workspace` for command `set_badge`: ";
  struct Case {
    std::string name;
    ordered_json args;
    std::string url;  // the page in "main"
    std::string error_prefix;
  };
  const std::string web = vemra::config::web_origin().href();
  const std::vector<Case> cases = {
      {"negative count", {{"count", -1}}, web, count},
      {"fractional count", {{"count", 2.5}}, web, count},
      {"count too large", {{"count", 4294967296ull}}, web, count},
      {"count as text", {{"count", "3"}}, web, count},
      {"count missing", {{"workspace", "Acme"}}, web, count},
      {"workspace not text", {{"count", 3}, {"workspace", 5}}, web, ws},
      {"built-in page", {{"count", 3}}, "vemra://localhost/index.html", "Native commands are available only to Vemra"},
      {"other origin", {{"count", 3}}, "https://example.com/", "Native commands are available only to Vemra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The URL is set for every case, because the last two cases replace the web origin.
    app->fake_window("main")->set_url(c.url);
    const auto answer = call(c.args);
    EXPECT_FALSE(answer.ok);
    // Only the prefix is compared; the text after it is left unchecked.
    EXPECT_EQ(answer.json.substr(0, c.error_prefix.size()), c.error_prefix) << answer.json;
    EXPECT_TRUE(app->badges().empty());
    EXPECT_EQ(approvals(), "No posts waiting for review");
    EXPECT_EQ(app->tray_tooltip(), "Vemra");
  }
}

TEST_F(SetBadgeCommand, NeedsTheCallingWindowAndTheTray) {
  // A window id that does not exist is answered with "Window unavailable".
  EXPECT_EQ(call({{"count", 3}}, "gone").json, "Window unavailable");
  const vemra::testing::ScratchDir bare_root;
  fake::FakeApp bare(bare_root.path());
  // This second application never builds or manages a Tray. set_badge therefore answers with the
  // unmanaged-state text for "tray" and sets no badge.
  ASSERT_TRUE(bare.create_window(window_config("main", vemra::config::web_origin().href())).ok());
  platform::Answer got{false, ""};
  platform::Invoke invoke{"set_badge", platform::args::CallArgs{ordered_json{{"count", 3}}}, "main",
                          platform::Responder([&](platform::Answer a) { got = std::move(a); })};
  EXPECT_TRUE(vemra::commands::invoke(bare, invoke));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.json, platform::args::unmanaged_state_text("set_badge", "tray"));
  EXPECT_TRUE(bare.badges().empty());
}

}  // namespace
