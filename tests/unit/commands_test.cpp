// The command surface over the fake platform: every call goes through the real permission table
// of this build (with the run-time grant) and the real invoke handler, as a page's would.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app_context.hpp"
#include "auth/outbox.hpp"
#include "capabilities.hpp"
#include "web_origin.hpp"
#include "auth/service.hpp"
#include "fake_app.hpp"
#include "scripted_http.hpp"
#include "tray.hpp"
#include "page_call.hpp"
#include "menu.hpp"
#include "platform/acl.hpp"
#include "internal/platform_commands.hpp"
#include "quick_ask.hpp"
#include "settings.hpp"
#include "command_checks.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using vemra::testing::err;
using vemra::testing::expect_answer;
using vemra::testing::ok;
using vemra::testing::refused;

// Each test starts with a main window on index.html and a hidden quick-ask window, plus the
// outboxes, command queue and shortcut state that the commands look up. Calls go through the
// permission table and then the invoke handler.
class Commands : public vemra::testing::PageCallTest {
 protected:
  void SetUp() override {
    PageCallTest::SetUp();
    // A failed ASSERT only returns from the base SetUp, so this check is needed to stop before
    // using `app`.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->create_window({.label = "main", .page = "index.html"}).ok());
    ASSERT_TRUE(app->create_window({.label = "quick-ask", .page = "quick-ask.html", .visible = false}).ok());
    ASSERT_TRUE(app->manage(std::make_shared<vemra::QuickAskOutbox>()).ok());
    ASSERT_TRUE(app->manage(std::make_shared<vemra::auth::AuthOutbox>()).ok());
    ASSERT_TRUE(app->manage(std::make_shared<vemra::commands::CommandQueue>(app->tasks())).ok());
    // Kept in the fixture so a test can change the shortcut state and see app_info report it.
    shortcut = std::make_shared<vemra::ShortcutRegistered>();
    ASSERT_TRUE(app->manage(shortcut).ok());
  }

  // One call from the page at `url` in `window`, its window showing that page; returns what the
  // page receives.
  platform::Answer call(const std::string& window, const std::string& url, const std::string& command,
                        ordered_json args = ordered_json::object()) {
    // Sets the window's address to match the URL the call claims, since the handler's caller
    // checks read the window's own address.
    app->fake_window(window)->set_url(url);
    return PageCallTest::call(window, url, command, std::move(args));
  }

  // Refers to `scratch`, a base-class member that is already built, and is the root under which
  // the settings file is written.
  const fs::path& root = scratch.path();
  std::shared_ptr<vemra::ShortcutRegistered> shortcut;
};

TEST_F(Commands, WhoMayCallWhat) {
  const auto origin = vemra::config::web_origin();
  const std::string host = origin.hostname();
  const std::string port = std::to_string(origin.port.value_or(443));
  const std::string app_info_json =
      R"({"version":"1.0.0","platform":"mac","keepInBackground":true,"quickAskShortcut":null})";

  // Before the grant no remote page may call anything.
  expect_answer(call("main", web(), "app_info"), err(refused("app_info")));
  grant_web_app();

  struct Case {
    std::string window, url, command;
    platform::Answer want;
  };
  const std::vector<Case> cases = {
      {"main", web("chat?x=1#y"), "app_info", ok(app_info_json)},
      {"main", web(), "quick_ask_take", ok("null")},
      {"main", web(), "auth_take_result", ok("null")},
      // The loader page passes the table through the grant but not the web-app check.
      {"main", kLoader, "app_info", err(vemra::commands::kOnlyVemra)},
      {"main", kLoader, "quick_ask_take", err(vemra::commands::kOnlyVemra)},
      // Other origins, look-alikes, credentials and the other window never pass the table.
      {"main", "https://other.example/", "app_info", err(refused("app_info"))},
      {"main", "https://" + host + ".evil.test:" + port + "/", "app_info", err(refused("app_info"))},
      {"main", "https://" + host + ":1/", "app_info", err(refused("app_info"))},
      {"main", "https://user@" + host + ":" + port + "/", "app_info", err(refused("app_info"))},
      {"quick-ask", web(), "app_info", err(refused("app_info"))},
      {"quick-ask", web(), "quick_ask_hide", err(refused("quick_ask_hide"))},
      // The Quick Ask page may call only its three commands.
      {"quick-ask", kBar, "app_info", err(refused("app_info"))},
      {"quick-ask", kBar, "probe_web_app", err(refused("probe_web_app"))},
      {"main", kLoader, "quick_ask_hide", err(refused("quick_ask_hide"))},
      {"main", web(), "quick_ask_submit", err(refused("quick_ask_submit"))},
      // Declared but granted to nobody.
      {"main", web(), "notification_permission", err(refused("notification_permission"))},
      {"main", kLoader, "request_notification_permission", err(refused("request_notification_permission"))},
      // Names are exact.
      {"main", web(), "App_info", err(refused("App_info"))},
      {"main", web(), "app_info ", err(refused("app_info "))},
  };
  // Each case names the window, the page address and the command; table refusals carry the
  // command's name, while handler refusals carry the check's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.url + " " + c.command);
    expect_answer(call(c.window, c.url, c.command), c.want);
  }
  // The loader's probe passes the table; its answer comes later from a worker (probe tests).
  EXPECT_TRUE(authority->check("probe_web_app", "main", kLoader).ok());
}

TEST_F(Commands, UnknownNamesAreLeftUntouchedByTheHandler) {
  // Includes a name the manifest declares, but the handler has no entry for it.
  for (const char* name : {"Notify", "notify ", "", "probe", "notification_permission"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    platform::Invoke invoke{name, {}, "main", platform::Responder([&](platform::Answer) { answered = true; })};
    // False means the handler did not take the call, and the responder is left unanswered for the
    // caller to deal with.
    EXPECT_FALSE(vemra::commands::invoke(*app, invoke));
    EXPECT_FALSE(invoke.responder.answered());
  }
}

TEST_F(Commands, ArgumentsAreTakenBeforeTheCallerCheck) {
  grant_web_app();
  // The loader would fail the web-app check, but the missing argument answers first.
  auto got = call("main", kLoader, "open_external");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.json.find("`url`"), std::string::npos) << got.json;
  EXPECT_NE(got.json.find("`open_external`"), std::string::npos) << got.json;

  // A string height has the wrong type, so it is refused before any resize, and the window records
  // no operation.
  got = call("quick-ask", kBar, "quick_ask_resize", {{"height", "tall"}});
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.json.find("`height`"), std::string::npos) << got.json;
  EXPECT_TRUE(app->fake_window("quick-ask")->operations().empty());
}

TEST_F(Commands, UnreadableAddressAnswersWindowUnavailable) {
  grant_web_app();
  // With the window's address unreadable, the handler still takes the call (true) but answers
  // "Window unavailable".
  app->fake_window("main")->set_url_error("gone");
  platform::Answer got{false, ""};
  platform::Invoke invoke{"app_info", {}, "main", platform::Responder([&](platform::Answer a) { got = a; })};
  ASSERT_TRUE(vemra::commands::invoke(*app, invoke));
  expect_answer(got, err("Window unavailable"));
}

TEST_F(Commands, AppInfoReadsSettingsAndShortcutAfresh) {
  grant_web_app();
  // Turning the shortcut on and keep-in-background off must both show in the next app_info without
  // a restart.
  shortcut->value = true;
  expect_answer(call("main", web(), "set_keep_in_background", {{"enabled", false}}), ok("null"));
  std::ifstream file(root / "config" / "io.vemra.desktop" / "settings.json");
  std::string written((std::istreambuf_iterator<char>(file)), {});
  // The settings file is written as pretty-printed JSON with a two-space indent.
  EXPECT_EQ(written, "{\n  \"keepInBackground\": false\n}");
  expect_answer(call("main", web(), "app_info"),
                ok(R"({"version":"1.0.0","platform":"mac","keepInBackground":false,"quickAskShortcut":"⌥⇧Space"})"));

  // Cut to 5 bytes, the file no longer parses, and keepInBackground reads as its default, true.
  fs::resize_file(root / "config" / "io.vemra.desktop" / "settings.json", 5);  // damaged: default true
  EXPECT_NE(call("main", web(), "app_info").json.find(R"("keepInBackground":true)"), std::string::npos);

  // With no config directory, both reading and writing settings answer "Settings unavailable".
  app->fail_config_dir("no HOME");
  expect_answer(call("main", web(), "app_info"), err("Settings unavailable"));
  expect_answer(call("main", web(), "set_keep_in_background", {{"enabled", true}}), err("Settings unavailable"));
}

TEST_F(Commands, NotifyCutsByCharactersAndReportsRefusal) {
  grant_web_app();
  // The title is cut at 120 characters. The body is 401 emoji of 4 UTF-8 bytes each, cut at 400
  // characters, which is 1600 bytes, so the cut counts characters, not bytes.
  const std::string title(121, 't');
  std::string body;
  for (int i = 0; i < 401; ++i) body += "😀";
  expect_answer(call("main", web(), "notify", {{"title", title}, {"body", body}}), ok("null"));
  ASSERT_EQ(app->notifications().size(), 1u);
  EXPECT_EQ(app->notifications()[0].title, std::string(120, 't'));
  EXPECT_EQ(app->notifications()[0].body, body.substr(0, 400 * 4));
  expect_answer(call("main", web(), "notify", {{"title", ""}, {"body", ""}}), ok("null"));

  // A platform notify failure is reported to the page instead of being passed over.
  app->fail_notify("no daemon");
  expect_answer(call("main", web(), "notify", {{"title", "a"}, {"body", "b"}}), err("Could not show notification"));
}

TEST_F(Commands, OpenExternalAllowsSecureLinksOnly) {
  grant_web_app();
  struct Case {
    std::string url;
    platform::Answer want;
    std::string opened;  // empty: nothing opened
  };
  // Only https without user info is opened, and in normalized form: a space becomes %20, the
  // scheme and host are lowercased, and an empty path becomes "/". Text that does not parse as an
  // absolute URL answers "Invalid link".
  const std::vector<Case> cases = {
      {"https://example.com/a b?q=1#f", ok("null"), "https://example.com/a%20b?q=1#f"},
      {web("path?q=1#frag"), ok("null"), web("path?q=1#frag")},
      {"HTTPS://EXAMPLE.com", ok("null"), "https://example.com/"},
      {"mailto:someone@example.com", err("Only secure web links can be opened"), ""},
      {"http://example.com/", err("Only secure web links can be opened"), ""},
      {"https://user:pw@example.com/", err("Only secure web links can be opened"), ""},
      {"javascript:alert(1)", err("Only secure web links can be opened"), ""},
      {"/relative/path", err("Invalid link"), ""},
      {"", err("Invalid link"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Compares counts before and after, because opened_urls keeps the links opened by earlier
    // cases.
    auto before = app->opened_urls().size();
    expect_answer(call("main", web(), "open_external", {{"url", c.url}}), c.want);
    auto opened = app->opened_urls();
    if (c.opened.empty()) {
      EXPECT_EQ(opened.size(), before);
    } else {
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
  app->fail_open_external("no browser");
  expect_answer(call("main", web(), "open_external", {{"url", "https://example.com/"}}), err("Could not open browser"));
  app->fail_notification_settings("none");
  expect_answer(call("main", web(), "open_notification_settings"), err("Could not open notification settings"));
}

TEST_F(Commands, QuickAskSubmitHandsTheQuestionToMainOnce) {
  grant_web_app();
  auto* bar = app->fake_window("quick-ask");
  bar->set_visible(true);
  // Blank text, including the non-breaking space U+00A0, is refused and leaves the bar visible.
  expect_answer(call("quick-ask", kBar, "quick_ask_submit", {{"text", " \n\t\u00a0 "}}),
                err("Type something to ask Mirl"));
  EXPECT_TRUE(bar->visible());

  // Accepting hides the bar, emits one ask-mirl command event to main, and shows, unminimizes and
  // focuses main, in that order.
  expect_answer(call("quick-ask", kBar, "quick_ask_submit", {{"text", "  earlier  "}}), ok("null"));
  EXPECT_FALSE(bar->visible());
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].event, "vemra:command");
  EXPECT_EQ(events[0].payload.dump(), R"({"command":"ask-mirl"})");
  auto main_ops = app->fake_window("main")->operations();
  EXPECT_EQ(std::vector<std::string>(main_ops.begin(), main_ops.begin() + 3),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));

  std::string long_text;
  // 4001 × "é" (2 bytes each) is one character over the limit. The refusal does not replace the
  // waiting question, so the next take still returns the trimmed "earlier", and the take after
  // that returns null.
  for (int i = 0; i < 4001; ++i) long_text += "é";
  expect_answer(call("quick-ask", kBar, "quick_ask_submit", {{"text", long_text}}),
                err("That's too long for Quick Ask"));
  expect_answer(call("main", web(), "quick_ask_take"), ok(R"("earlier")"));
  expect_answer(call("main", web(), "quick_ask_take"), ok("null"));

  // Dropping two bytes removes one "é", which gives exactly 4000 characters, the largest accepted.
  long_text.resize(long_text.size() - 2);  // exactly 4000
  expect_answer(call("quick-ask", kBar, "quick_ask_submit", {{"text", long_text}}), ok("null"));
}

TEST_F(Commands, QuickAskResizeClampsTheHeight) {
  grant_web_app();
  struct Case {
    ordered_json height;
    std::string op;
  };
  // The width stays 640 and the height is clamped to 64..136: 10 becomes 64, 500 becomes 136, and
  // values inside the range, fractions included, are kept.
  const Case cases[] = {{10, "set_size 640.000000x64.000000"},
                        {500, "set_size 640.000000x136.000000"},
                        {100.5, "set_size 640.000000x100.500000"},
                        {100, "set_size 640.000000x100.000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height.dump());
    expect_answer(call("quick-ask", kBar, "quick_ask_resize", {{"height", c.height}}), ok("null"));
    EXPECT_EQ(app->fake_window("quick-ask")->operations().back(), c.op);
  }
}

TEST_F(Commands, QuickAskHideHidesTheAppOnlyWhenMainIsHidden) {
  grant_web_app();
  app->fake_window("main")->set_visible(true);
  // The app is hidden only when main is hidden or gone; while main is visible, hiding the bar
  // leaves the app alone.
  expect_answer(call("quick-ask", kBar, "quick_ask_hide"), ok("null"));
  EXPECT_EQ(app->hide_application_calls(), 0);
  app->fake_window("main")->set_visible(false);
  expect_answer(call("quick-ask", kBar, "quick_ask_hide"), ok("null"));
  EXPECT_EQ(app->hide_application_calls(), 1);
  app->destroy_window("main");
  expect_answer(call("quick-ask", kBar, "quick_ask_hide"), ok("null"));
  EXPECT_EQ(app->hide_application_calls(), 2);
}

TEST_F(Commands, AuthTakeResultGivesTheWaitingOutcomeOnce) {
  grant_web_app();
  // The auth outbox hands its waiting outcome to one take, and the next take gets null.
  app->state<vemra::auth::AuthOutbox>()->put(vemra::auth::AuthOutcome::error("Sign-in was cancelled"));
  expect_answer(call("main", web(), "auth_take_result"), ok(R"({"kind":"error","message":"Sign-in was cancelled"})"));
  expect_answer(call("main", web(), "auth_take_result"), ok("null"));
}

// Every command of the table, called with good arguments by a caller its column refuses, gets the
// check's text and does nothing; the probe, which has no check, answers whoever calls it (from a
// task: the handler returns before the answer).
TEST_F(Commands, TheTablesCallerColumnGuardsEveryCommand) {
  // The tray and auth service are managed so every command finds its state, and the only login
  // request meets a scripted 503.
  ASSERT_TRUE(app->manage(std::make_shared<vemra::Tray>()).ok());
  ASSERT_TRUE(app->manage(std::make_shared<vemra::auth::AuthService>([this] { return app->secret_store(); },
                                                                     app->http_client()))
                  .ok());
  fake::ScriptedHttp http;
  http.on(vemra::config::web_origin().href() + "login", fake::ScriptedHttp::respond(503, ""));
  app->set_http_factory([&http] { return http.client(); });
  // Good arguments, so that any refusal comes from the caller check and not from argument parsing,
  // which runs first.
  const std::map<std::string_view, ordered_json> good_args = {
      {"notify", {{"title", "t"}, {"body", "b"}}},
      {"set_badge", {{"count", 3}}},
      {"open_external", {{"url", "https://example.com/"}}},
      {"set_keep_in_background", {{"enabled", false}}},
      {"quick_ask_submit", {{"text", "question"}}},
      {"quick_ask_resize", {{"height", 100}}},
  };
  // Straight to the handler, past the permission table, which would refuse most of these first.
  const auto invoke = [&](const std::string& window, const std::string& url, std::string_view command) {
    app->fake_window(window)->set_url(url);
    std::optional<platform::Answer> got;
    auto args = good_args.contains(command) ? good_args.at(command) : ordered_json::object();
    platform::Invoke call{std::string(command), platform::args::CallArgs{args}, window,
                          platform::Responder([&](platform::Answer a) { got = std::move(a); })};
    EXPECT_TRUE(vemra::commands::invoke(*app, call));
    // Runs pending background tasks so that task-run commands such as the probe answer before the
    // lambda returns.
    app->background_tasks().run_pending();
    // The placeholder makes a missing answer fail expect_answer with visible text.
    return got.value_or(platform::Answer{false, "<no answer>"});
  };

  const auto table = vemra::commands::table();
  // 18 commands in all; a new one must get a case in this switch.
  ASSERT_EQ(table.size(), 18u);
  for (const auto& command : table) {
    SCOPED_TRACE(std::string(command.name));
    using vemra::commands::Caller;
    switch (command.caller) {
      case Caller::WebApp:
        // Web-app commands refuse the loader page in main and the web page in the quick-ask
        // window.
        expect_answer(invoke("main", kLoader, command.name), err(vemra::commands::kOnlyVemra));
        expect_answer(invoke("quick-ask", web(), command.name), err(vemra::commands::kOnlyVemra));
        break;
      case Caller::QuickAsk:
        // Quick Ask commands refuse the web page in their own window and their own page loaded in
        // main.
        expect_answer(invoke("quick-ask", web(), command.name), err(vemra::commands::kNotAllowed));
        expect_answer(invoke("main", kBar, command.name), err(vemra::commands::kNotAllowed));
        break;
      case Caller::Anyone:
        EXPECT_EQ(command.runs, vemra::commands::Runs::Task) << "only the probe has no caller check";
        // The probe answers any caller; the scripted 503 gives status "trouble" for the web
        // origin.
        expect_answer(invoke("quick-ask", web(), command.name),
                      ok(R"({"status":"trouble","origin":")" + web() + R"("})"));
        break;
    }
  }
  // The refused calls did nothing.
  EXPECT_TRUE(app->notifications().empty());
  EXPECT_TRUE(app->opened_urls().empty());
  EXPECT_TRUE(app->badges().empty());
  EXPECT_TRUE(app->events().empty());
  EXPECT_FALSE(fs::exists(root / "config" / "io.vemra.desktop" / "settings.json"));
  EXPECT_TRUE(app->fake_window("main")->operations().empty());
  EXPECT_TRUE(app->fake_window("quick-ask")->operations().empty());
  // Exactly one login request: the probe's. No other command reached the network.
  EXPECT_EQ(http.count(vemra::config::web_origin().href() + "login"), 1u);
}

TEST_F(Commands, QuickAskCheckRefusesWebPagesInTheBarWindow) {
  auto bar = app->window("quick-ask");
  app->fake_window("quick-ask")->set_url(web());
  auto checked = vemra::commands::require_quick_ask(*bar);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.message(), "Not allowed");
  app->fake_window("quick-ask")->set_url("vemra://localhost:1234/quick-ask.html");
  EXPECT_FALSE(vemra::commands::require_quick_ask(*bar).ok());
  app->fake_window("quick-ask")->set_url("vemra://localhost/quick-ask.html");
  EXPECT_TRUE(vemra::commands::require_quick_ask(*bar).ok());
}

}  // namespace
