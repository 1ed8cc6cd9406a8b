// The platform's own commands (families "event" and "window") over the fake platform: each call
// goes through the real permission table of this build, with the web-app grant, and the same
// dispatch and handler table the GTK backend uses.
#include "internal/platform_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "capabilities.hpp"
#include "commands.hpp"
#include "web_origin.hpp"
#include "fake_app.hpp"
#include "command_checks.hpp"
#include "platform/acl.hpp"
#include "platform/app.hpp"

namespace {

using nlohmann::ordered_json;

using vemra::testing::err;
using vemra::testing::expect_answer;
using vemra::testing::ok;
using vemra::testing::refused;

// Builds the exact refusal text for a bad argument, naming the key, the command and the reason;
// e.g. invalid("color", "window.set_background_color", "missing required key") gives "invalid args
// `color` for command `window.set_background_color`: missing required key".
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Every malformed colour gets this one reason, whatever its flaw (range, length or channel type),
// so the colour cases below differ only in their input.
const std::string kColorReason =
    "expected [r, g, b] or [r, g, b, a] with each an integer from 0 to 255, or null";
const std::string kThemeReason = "expected \"light\", \"dark\" or null";

// Each test starts with the web-app grant and two windows: a visible main window and a hidden
// quick-ask window. It keeps the fake handles to both so tests can inspect what the commands did
// to each.
class PlatformCommands : public vemra::testing::PageCallTest {
 protected:
  void SetUp() override {
    PageCallTest::SetUp();
    // An ASSERT inside a helper only returns from that helper, so HasFatalFailure is checked after
    // each step to stop the setup as soon as one fails.
    ASSERT_FALSE(HasFatalFailure());
    grant_web_app();
    ASSERT_FALSE(HasFatalFailure());
    platform::WindowConfig main_config;
    main_config.label = "main";
    main_config.page = "index.html";
    main_config.title = "Vemra";
    // This size is what window.inner_size answers later; the outer size and the positions in the
    // query test are derived from it.
    main_config.size = {1440, 900};
    ASSERT_TRUE(app->create_window(main_config).ok());
    platform::WindowConfig bar_config;
    bar_config.label = "quick-ask";
    bar_config.page = "quick-ask.html";
    // Created hidden. This window is the other party: a listener and emit_to target, and a window
    // that main's own commands must leave untouched.
    bar_config.visible = false;
    ASSERT_TRUE(app->create_window(bar_config).ok());
    // Non-owning handles, looked up by label only after both creates have succeeded.
    main = app->fake_window("main");
    bar = app->fake_window("quick-ask");
  }

  fake::FakeWindow* main = nullptr;
  fake::FakeWindow* bar = nullptr;
};

// Checks both directions: every granted key has a handler somewhere, and the platform table
// answers once for each key it lists. Names it does not list get false and no answer, including
// near-misses in case or spacing and program commands, so dispatch can pass them on to the
// program's handlers.
TEST_F(PlatformCommands, EveryGrantedKeyHasAHandler) {
  // The keys the granted permissions allow; an empty list would let the loop pass without checking
  // anything, hence the assert.
  const auto keys = authority->allowed_keys();
  ASSERT_FALSE(keys.empty());
  const auto served = platform::platform_commands::keys();
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Platform keys must be served by the platform table, and every other key by the program's
    // command registry.
    if (platform::acl::is_platform_key(key)) {
      EXPECT_NE(std::find(served.begin(), served.end(), key), served.end()) << "no platform handler";
    } else {
      EXPECT_TRUE(vemra::commands::knows(key)) << "no handler in the program";
    }
  }
  // The table serves exactly its keys: each answers through the handler, an unknown one is left alone.
  for (std::string_view key : served) {
    SCOPED_TRACE(std::string(key));
    int answers = 0;
    {
      // With empty arguments a setter answers with an argument error, but it still answers; the
      // block ends before the count is read, so the Invoke and its responder are gone by then.
      platform::Invoke invoke{std::string(key), {}, "main", platform::Responder([&](platform::Answer) { ++answers; })};
      EXPECT_TRUE(platform::platform_commands::invoke(*app, invoke));
    }
    EXPECT_EQ(answers, 1);
  }
  // Near-misses of served keys (wrong case, trailing space, unserved window operations), a program
  // command and the empty name: the table must decline each without using the responder.
  for (const char* name : {"window.close", "window.set_size", "event.Listen", "window.title ", "app_info", ""}) {
    SCOPED_TRACE(name);
    platform::Invoke invoke{name, {}, "main", platform::Responder([](platform::Answer) {})};
    EXPECT_FALSE(platform::platform_commands::invoke(*app, invoke));
    EXPECT_FALSE(invoke.responder.answered());
  }
}

// Each case is a window, the URL of the page in it, and a key, checked against this build's
// permission table. Built-in pages in main get both their own grant and the web-app grant; the
// quick-ask page and foreign origins get nothing.
TEST_F(PlatformCommands, WhoMayCallWhichPlatformCommand) {
  struct Case {
    std::string window, url, key;
    bool allowed;
  };
  const std::vector<Case> cases = {
      // The web app: dragging, the maximise toggle, background and theme, listening.
      {"main", web("chat"), "window.start_dragging", true},
      {"main", web(), "window.toggle_maximize", true},
      {"main", web(), "window.set_background_color", true},
      {"main", web(), "window.set_theme", true},
      {"main", web(), "event.listen", true},
      {"main", web(), "event.unlisten", true},
      // ... and nothing else of the platform.
      {"main", web(), "window.inner_size", false},
      {"main", web(), "window.title", false},
      {"main", web(), "window.theme", false},
      {"main", web(), "event.emit", false},
      {"main", web(), "event.emit_to", false},
      {"main", web(), "window.close", false},
      // Built-in pages in main: the queries, the toggle and the events family.
      {"main", kLoader, "window.inner_size", true},
      {"main", kLoader, "window.outer_position", true},
      {"main", kLoader, "window.theme", true},
      {"main", kLoader, "window.toggle_maximize", true},
      {"main", kLoader, "event.emit", true},
      {"main", kLoader, "event.emit_to", true},
      // ... and, through the web-app grant, which covers built-in pages in main too, its setters.
      {"main", kLoader, "window.start_dragging", true},
      {"main", kLoader, "window.set_background_color", true},
      {"main", kLoader, "window.set_theme", true},
      {"main", kLoader, "window.close", false},
      {"main", kLoader, "window.set_size", false},
      // The Quick Ask page has no platform command at all.
      {"quick-ask", kBar, "window.inner_size", false},
      {"quick-ask", kBar, "event.listen", false},
      // Another origin in main.
      {"main", "https://other.example/", "window.toggle_maximize", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.url + " " + c.key);
    // One argument object fits every command here: event names, handler and eventId numbers, main
    // as the emit target, and null colour and theme. An allowed call therefore succeeds, and a
    // failure can only be a refusal.
    const auto got = call(c.window, c.url, c.key, {{"event", "e"}, {"handler", 1}, {"eventId", 1},
                                                    {"target", "main"}, {"color", nullptr}, {"theme", nullptr}});
    if (c.allowed) {
      EXPECT_TRUE(got.ok) << got.json;
    } else {
      // A refused call must answer with exactly the refusal error for its key.
      expect_answer(got, err(refused(c.key)));
    }
  }
}

// The expected values follow from the 1440×900 size, set_position(100, 50) and set_frame(2, 30):
// outer 1440 + 2·2 = 1444 by 900 + 30 + 2·2 = 934, and inner corner at (100 + 2, 50 + 30 + 2) =
// (102, 82).
TEST_F(PlatformCommands, WindowQueriesAnswerForTheCallingWindow) {
  ASSERT_TRUE(main->set_position({100, 50}).ok());
  main->set_frame(2, 30);
  struct Case {
    std::string key;
    std::function<void()> before;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"window.inner_size", nullptr, R"({"width":1440,"height":900})"},
      {"window.outer_size", nullptr, R"({"width":1444,"height":934})"},
      {"window.inner_position", nullptr, R"({"x":102,"y":82})"},
      {"window.outer_position", nullptr, R"({"x":100,"y":50})"},
      {"window.scale_factor", nullptr, "1.0"},
      {"window.title", nullptr, R"("Vemra")"},
      {"window.is_visible", nullptr, "true"},
      {"window.is_visible", [&] { main->set_visible(false); }, "false"},
      {"window.is_focused", nullptr, "false"},
      {"window.is_focused", [&] { (void)main->set_focus(); }, "true"},
      {"window.is_minimized", nullptr, "false"},
      {"window.is_minimized", [&] { main->set_minimized(true); }, "true"},
      {"window.is_fullscreen", nullptr, "false"},
      {"window.is_fullscreen", [&] { main->set_fullscreen(true); }, "true"},
      {"window.is_maximized", nullptr, "false"},
      {"window.is_maximized", [&] { (void)main->toggle_maximize(); }, "true"},
      {"window.theme", nullptr, R"("light")"},
      {"window.theme", [&] { main->set_desktop_theme(platform::Theme::Dark); }, R"("dark")"},
      {"window.theme", [&] { (void)main->set_theme(platform::Theme::Light); }, R"("light")"},
  };
  // The cases run in order against the same window, and each `before` changes it for good, so
  // later cases see earlier changes. The last theme case expects "light" because a chosen theme
  // overrides the dark desktop set in the case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " -> " + c.json);
    if (c.before) c.before();
    // Asked from a built-in page, because the web app may not run these queries.
    expect_answer(call("main", kLoader, c.key), ok(c.json));
  }
  // Arguments are not looked at by commands that take none.
  expect_answer(call("main", kLoader, "window.title", {{"label", "quick-ask"}}), ok(R"("Vemra")"));
}

// Two toggles bring main back to unmaximised. The fake's operation log shows the three calls in
// order, and the hidden window logs none, so each command acts only on the caller.
TEST_F(PlatformCommands, ToggleMaximizeAndDraggingActOnTheCallingWindow) {
  expect_answer(call("main", web(), "window.toggle_maximize"), ok("null"));
  EXPECT_TRUE(main->maximized());
  expect_answer(call("main", web(), "window.toggle_maximize"), ok("null"));
  EXPECT_FALSE(main->maximized());
  expect_answer(call("main", web(), "window.start_dragging"), ok("null"));
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"toggle_maximize", "toggle_maximize", "start_dragging"}));
  EXPECT_TRUE(bar->operations().empty());
}

// An accepted colour is stored as RGBA: three channels get alpha 255, and null clears it to no
// colour. A refused one must give the exact argument error and leave the marker colour in place.
TEST_F(PlatformCommands, BackgroundColour) {
  using platform::Rgba;
  struct Case {
    const char* name;
    ordered_json args;
    std::optional<std::string> error;  // nullopt: accepted
    std::optional<Rgba> colour;
  };
  const std::string command = "window.set_background_color";
  // Only JSON integers count as channels: 1.0 is refused just like 1.5, and so is a boolean. A
  // missing key and a non-object argument list each get their own reason, not the colour one.
  const std::vector<Case> cases = {
      {"rgb", {{"color", {1, 2, 3}}}, std::nullopt, Rgba{1, 2, 3, 255}},
      {"rgba", {{"color", {10, 20, 30, 40}}}, std::nullopt, Rgba{10, 20, 30, 40}},
      {"bounds", {{"color", {0, 255, 0, 255}}}, std::nullopt, Rgba{0, 255, 0, 255}},
      {"null is the default", {{"color", nullptr}}, std::nullopt, std::nullopt},
      {"256", {{"color", {256, 0, 0}}}, invalid("color", command, kColorReason), {}},
      {"-1", {{"color", {0, -1, 0}}}, invalid("color", command, kColorReason), {}},
      {"five channels", {{"color", {1, 2, 3, 4, 5}}}, invalid("color", command, kColorReason), {}},
      {"two channels", {{"color", {1, 2}}}, invalid("color", command, kColorReason), {}},
      {"empty", {{"color", ordered_json::array()}}, invalid("color", command, kColorReason), {}},
      {"fraction", {{"color", {1.5, 2, 3}}}, invalid("color", command, kColorReason), {}},
      {"float with no fraction", {{"color", {1.0, 2, 3}}}, invalid("color", command, kColorReason), {}},
      {"boolean channel", {{"color", {true, 2, 3}}}, invalid("color", command, kColorReason), {}},
      {"text", {{"color", "red"}}, invalid("color", command, kColorReason), {}},
      {"object", {{"color", {{"r", 1}, {"g", 2}, {"b", 3}}}}, invalid("color", command, kColorReason), {}},
      {"missing", ordered_json::object(), invalid("color", command, "missing required key"), {}},
      {"not an object", ordered_json::array(), invalid("color", command,
                                                       "invalid type: array, expected a JSON object of arguments"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal leaves the colour as it was: start from a marker each time.
    ASSERT_TRUE(main->set_background_color(Rgba{9, 9, 9, 9}).ok());
    const auto got = call("main", web(), command, c.args);
    if (c.error) {
      expect_answer(got, err(*c.error));
      // The marker's red channel is 9 and none of the accepted colours has that red, so checking r
      // alone shows the colour was not replaced.
      ASSERT_TRUE(main->background().has_value());
      EXPECT_EQ(main->background()->r, 9);
      continue;
    }
    expect_answer(got, ok("null"));
    // A null colour leaves no background, so presence must match before the channels are compared.
    ASSERT_EQ(main->background().has_value(), c.colour.has_value());
    if (c.colour) {
      const Rgba got_colour = *main->background();
      // Compared as arrays so that a mismatch prints all four channels at once.
      EXPECT_EQ((std::array{got_colour.r, got_colour.g, got_colour.b, got_colour.a}),
                (std::array{c.colour->r, c.colour->g, c.colour->b, c.colour->a}));
    }
  }
}

// A named theme becomes the chosen theme. Null clears the choice, so window.theme follows the
// desktop. Matching is case-sensitive, and any non-string is refused.
TEST_F(PlatformCommands, Theme) {
  const std::string command = "window.set_theme";
  struct Case {
    const char* name;
    ordered_json args;
    std::optional<std::string> error;
    std::optional<platform::Theme> chosen;
    const char* answered;  // what window.theme says next (the desktop is dark)
  };
  // The desktop is dark for every case, so a cleared choice reads "dark" and differs from the
  // light theme each case starts from.
  main->set_desktop_theme(platform::Theme::Dark);
  const std::vector<Case> cases = {
      {"light", {{"theme", "light"}}, std::nullopt, platform::Theme::Light, R"("light")"},
      {"dark", {{"theme", "dark"}}, std::nullopt, platform::Theme::Dark, R"("dark")"},
      {"null follows the desktop", {{"theme", nullptr}}, std::nullopt, std::nullopt, R"("dark")"},
      {"upper case", {{"theme", "Dark"}}, invalid("theme", command, kThemeReason), {}, nullptr},
      {"unknown", {{"theme", "blue"}}, invalid("theme", command, kThemeReason), {}, nullptr},
      {"number", {{"theme", 1}}, invalid("theme", command, kThemeReason), {}, nullptr},
      {"missing", ordered_json::object(), invalid("theme", command, "missing required key"), {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset to light each time, so a refused call can be seen to leave the choice unchanged.
    ASSERT_TRUE(main->set_theme(platform::Theme::Light).ok());
    const auto got = call("main", web(), command, c.args);
    if (c.error) {
      expect_answer(got, err(*c.error));
      EXPECT_EQ(main->chosen_theme(), platform::Theme::Light);
      continue;
    }
    expect_answer(got, ok("null"));
    EXPECT_EQ(main->chosen_theme(), c.chosen);
    // Read through a built-in page, because the web app is not granted window.theme.
    expect_answer(call("main", kLoader, "window.theme"), ok(c.answered));
  }
}

// Main registers two handlers through commands, and quick-ask has one of its own. emit reaches
// every listener of the event in every window, emit_to reaches only the target's listeners, and
// unlisten removes one handler by its id.
TEST_F(PlatformCommands, ListenEmitAndEmitTo) {
  ASSERT_TRUE(bar->listen("vemra:ping", 3).ok());  // the Quick Ask page's own listener
  // listen answers with the handler id it was given.
  expect_answer(call("main", kLoader, "event.listen", {{"event", "vemra:ping"}, {"handler", 7}}), ok("7"));
  expect_answer(call("main", kLoader, "event.listen", {{"event", "other"}, {"handler", 8}}), ok("8"));

  // emit: every listener of that event in every window, nobody else.
  expect_answer(call("main", kLoader, "event.emit", {{"event", "vemra:ping"}, {"payload", {{"n", 1}}}}), ok("null"));
  // The delivery log grows across calls: the later reads expect 3 and then 4 entries, extending
  // the first 2.
  auto got = app->deliveries();
  ASSERT_EQ(got.size(), 2u);
  // Sorted by window because the order of delivery across windows is not what this test checks.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.window < b.window; });
  EXPECT_EQ(got[0].window, "main");
  EXPECT_EQ(got[0].handler, 7u);
  EXPECT_EQ(got[0].payload, (ordered_json{{"n", 1}}));
  EXPECT_EQ(got[1].window, "quick-ask");
  EXPECT_EQ(got[1].handler, 3u);

  // emit_to: only the target's listeners; a missing payload is null.
  expect_answer(call("main", kLoader, "event.emit_to", {{"target", "quick-ask"}, {"event", "vemra:ping"}}), ok("null"));
  got = app->deliveries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].window, "quick-ask");
  // emit_to was sent without a payload, so the delivery carries null.
  EXPECT_TRUE(got[2].payload.is_null());

  // unlisten: that handler hears no more.
  expect_answer(call("main", kLoader, "event.unlisten", {{"event", "vemra:ping"}, {"eventId", 7}}), ok("null"));
  expect_answer(call("main", kLoader, "event.emit", {{"event", "vemra:ping"}}), ok("null"));
  got = app->deliveries();
  // After unlisten, only the quick-ask listener hears the event; main keeps handler 8 for "other".
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].window, "quick-ask");
  EXPECT_EQ(main->listeners(), (std::map<std::string, std::set<std::uint32_t>>{{"other", {8}}}));
}

// Missing or mistyped keys use the invalid-args wording with key and command. A malformed event
// name (containing a space, or empty) gets its own message. An unknown target label is an argument
// error. Afterwards there are no deliveries and no listeners, so no refused call had any effect.
TEST_F(PlatformCommands, EventArgumentsAreRefusedWithKeyAndCommand) {
  struct Case {
    std::string key;
    ordered_json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"event.emit", ordered_json::object(), invalid("event", "event.emit", "missing required key")},
      {"event.emit", {{"event", 5}}, invalid("event", "event.emit", "invalid type: integer `5`, expected a string")},
      {"event.emit", {{"event", "bad event"}}, "invalid event name `bad event`"},
      {"event.emit", {{"event", ""}}, "invalid event name ``"},
      {"event.emit_to", {{"event", "x"}}, invalid("target", "event.emit_to", "missing required key")},
      {"event.emit_to", {{"target", "nope"}, {"event", "x"}},
       invalid("target", "event.emit_to", "no window has this label")},
      {"event.emit_to", {{"target", nullptr}, {"event", "x"}},
       invalid("target", "event.emit_to", "invalid type: null, expected a string")},
      {"event.emit_to", {{"target", "main"}}, invalid("event", "event.emit_to", "missing required key")},
      {"event.listen", {{"event", "x"}}, invalid("handler", "event.listen", "missing required key")},
      {"event.listen", {{"event", "x"}, {"handler", -1}},
       invalid("handler", "event.listen", "invalid value: integer `-1`, expected u32")},
      {"event.listen", {{"event", "a b"}, {"handler", 1}}, "invalid event name `a b`"},
      {"event.unlisten", {{"event", "x"}, {"handler", 1}}, invalid("eventId", "event.unlisten", "missing required key")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.args.dump());
    // Sent from a built-in page, because only there are the emit commands granted.
    expect_answer(call("main", kLoader, c.key, c.args), err(c.error));
  }
  EXPECT_TRUE(app->deliveries().empty());
  EXPECT_TRUE(main->listeners().empty());
}

// Once main is destroyed, a call naming it fails with "Window unavailable", whether it is a query,
// an action or an event. The "event" argument satisfies event.emit, so its own argument check is
// not the reason it fails.
TEST_F(PlatformCommands, AWindowThatHasGoneAnswersWindowUnavailable) {
  app->destroy_window("main");
  for (const char* key : {"window.inner_size", "window.toggle_maximize", "event.emit"}) {
    SCOPED_TRACE(key);
    expect_answer(call("main", kLoader, key, {{"event", "e"}}), err("Window unavailable"));
  }
}

}  // namespace
