// Links of the application's scheme: the grammar, the dispatcher over the fake platform, the
// sign-in completion task (over the scripted sign-in of the fixture), the deep-link listener and
// the wiring of both into the setup step.
#include "links.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "auth/outbox.hpp"
#include "web_origin.hpp"
#include "startup.hpp"
#include "sign_in_fixture.hpp"

namespace {

using nlohmann::ordered_json;
using vemra::links::Link;
namespace links = vemra::links;

// Throws instead of returning an empty optional, so a mistyped test URL fails the test loudly
// rather than reading as a refused link.
platform::url::Url url(std::string_view text) {
  auto parsed = platform::url::parse(text);
  if (!parsed) throw std::runtime_error("test URL does not parse: " + std::string(text));
  return *parsed;
}

// "callback <link>", "signout", "open <url>" or "none".
std::string describe(const std::optional<Link>& link) {
  if (!link) return "none";
  if (const auto* callback = std::get_if<Link::AuthCallback>(&link->value)) return "callback " + callback->link;
  if (std::holds_alternative<Link::SignOut>(link->value)) return "signout";
  // Reached only when neither AuthCallback nor SignOut is held; std::get throws if the variant
  // holds any other alternative.
  return "open " + std::get<Link::OpenPath>(link->value).url.href();
}

// The table pins the grammar. Host and path match exactly and case-sensitively, with no
// percent-decoding of the path. The callback link is passed on whole, including query, fragment,
// userinfo and port. An open path must be a single-slash absolute path, resolved and normalised
// under the origin. Anything else gives no Link.
TEST(LinkGrammar, Table) {
  const auto origin = url("https://app.example.test/");
  struct Case {
    std::string link;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The sign-in callback, handed on whole with the scheme lower-cased by the parser.
      {"vemra-desktop://auth/callback?code=c&state=s", "callback vemra-desktop://auth/callback?code=c&state=s"},
      {"VEMRA-DESKTOP://auth/callback?code=c&state=s", "callback vemra-desktop://auth/callback?code=c&state=s"},
      {"vemra-desktop://auth/callback", "callback vemra-desktop://auth/callback"},
      {"vemra-desktop://auth/callback?error=x#frag", "callback vemra-desktop://auth/callback?error=x#frag"},
      {"vemra-desktop://user:pw@auth:99/callback", "callback vemra-desktop://user:pw@auth:99/callback"},
      {"vemra-desktop://auth/callback/", "none"},
      {"vemra-desktop://AUTH/callback", "none"},
      {"vemra-desktop://auth/Callback", "none"},
      {"vemra-desktop://auth/%63allback", "none"},
      {"vemra-desktop:auth/callback", "none"},
      {"vemra-desktop:///callback", "none"},
      {"vemra-desktop://auth//callback", "none"},
      {"https://auth/callback", "none"},
      {"vemra://auth/callback", "none"},
      // The sign-out return.
      {"vemra-desktop://auth/signout", "signout"},
      {"vemra-desktop://auth/signout?next=/x", "signout"},
      {"vemra-desktop://auth/signout/", "none"},
      {"vemra-desktop://auth", "none"},
      // Opening a path.
      {"vemra-desktop://open?path=/settings", "open https://app.example.test/settings"},
      {"vemra-desktop://open/?path=/settings", "open https://app.example.test/settings"},
      {"vemra-desktop://open?path=/", "open https://app.example.test/"},
      {"vemra-desktop://open?path=%2Fposts%3Fid%3D7", "open https://app.example.test/posts?id=7"},
      {"vemra-desktop://open?path=/a+b", "open https://app.example.test/a%20b"},
      {"vemra-desktop://open?path=/p%23top", "open https://app.example.test/p#top"},
      {"vemra-desktop://open?x=1&pat%68=/decoded-key", "open https://app.example.test/decoded-key"},
      {"vemra-desktop://open?path=/a/../b", "open https://app.example.test/b"},
      {"vemra-desktop://open/x?path=/settings", "none"},
      {"vemra-desktop://OPEN?path=/settings", "none"},
      {"vemra-desktop://open", "none"},
      {"vemra-desktop://open?x=1", "none"},
      {"vemra-desktop://open?path=", "none"},
      {"vemra-desktop://open?path=settings", "none"},
      {"vemra-desktop://open?path=https://evil.test/", "none"},
      {"vemra-desktop://open?path=//evil.test/", "none"},
      {"vemra-desktop://open?path=/%5Cevil.test", "none"},
      {"vemra-desktop://open?path=/a\\b", "none"},
      {"vemra-desktop://open?path=/%09/evil.test/", "none"},
      {"vemra-desktop://open?path=/%0A/evil.test/", "none"},
      // Only the first "path" pair counts, even when it is refused.
      {"vemra-desktop://open?path=//evil.test&path=/good", "none"},
      {"vemra-desktop://open?path=/first&path=/second", "open https://app.example.test/first"},
      {"vemra-desktop://elsewhere/callback", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // parse takes an already parsed URL plus the web origin, which supplies the scheme, host and
    // port of the resolved OpenPath URL.
    EXPECT_EQ(describe(links::parse(url(c.link), origin)), c.expected);
  }
}

TEST(LinkGrammar, APathStaysOnTheOriginsPort) {
  const auto origin = url("https://127.0.0.2:47443/");
  EXPECT_EQ(describe(links::parse(url("vemra-desktop://open?path=/x"), origin)), "open https://127.0.0.2:47443/x");
}

// ---------------------------------------------------------------------------------------------
// The dispatcher and the completion task

class LinksTest : public vemra::testing::SignInTest {
 protected:
  // Runs the base fixture first, then creates "main" and registers the service and a fresh
  // AuthOutbox with the app. The completion task can then reach the window and store its outcome
  // where the tests read it back.
  void SetUp() override {
    SignInTest::SetUp();
    ASSERT_TRUE(app.create_window(main_window()).ok());
    ASSERT_TRUE(app.manage(service).ok());
    outbox = std::make_shared<vemra::auth::AuthOutbox>(clocks);
    ASSERT_TRUE(app.manage(outbox).ok());
  }

  // Each text goes through url(), so one that does not parse throws before handle_links runs;
  // handle_links only ever sees parsed URLs.
  void handle(const std::vector<std::string>& texts) {
    std::vector<platform::url::Url> urls;
    for (const auto& t : texts) urls.push_back(url(t));
    links::handle_links(app, urls);
  }
  std::string web(const std::string& path) const { return vemra::config::web_origin().href() + path; }
  std::vector<std::string> main_ops() { return app.fake_window("main")->operations(); }

  // The operation sequence that brings "main" forward.
  static inline const std::vector<std::string> kShown = {"show", "unminimize", "set_focus"};

  // Callback links only queue a task here; nothing in the queue runs until run_pending is called.
  std::size_t queued() { return app.background_tasks().queued_tasks(); }

  std::shared_ptr<vemra::auth::AuthOutbox> outbox;
};

// Each case recreates "main" so its operation log starts empty. Per the cases, a sign-out return
// only brings main forward, and an open path brings it forward and then navigates. A callback
// queues one task without touching the window, and unknown or refused links do nothing. A list is
// handled in its own order.
TEST_F(LinksTest, DispatchTable) {
  struct Case {
    std::string name;
    std::vector<std::string> links;
    std::vector<std::string> ops;  // of "main"
    std::size_t tasks;
  };
  const std::string origin = vemra::config::web_origin().href();
  const std::vector<Case> cases = {
      {"sign-out return", {"vemra-desktop://auth/signout"}, kShown, 0},
      {"open a path", {"vemra-desktop://open?path=/settings"}, {"show", "unminimize", "set_focus", "navigate " + origin + "settings"}, 0},
      {"callback", {"vemra-desktop://auth/callback?code=c&state=s"}, {}, 1},
      {"ignored links", {"vemra-desktop://nothing", "mailto:a@b.test", "vemra-desktop://open?path=//x"}, {}, 0},
      {"a list, in order",
       {"vemra-desktop://open?path=/a", "vemra-desktop://auth/callback?code=1", "vemra-desktop://unknown",
        "vemra-desktop://auth/callback?code=2", "vemra-desktop://open?path=/b"},
       {"show", "unminimize", "set_focus", "navigate " + origin + "a", "show", "unminimize", "set_focus",
        "navigate " + origin + "b"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.destroy_window("main");
    ASSERT_TRUE(app.create_window(main_window()).ok());
    const std::size_t before = queued();
    handle(c.links);
    EXPECT_EQ(main_ops(), c.ops);
    // Measured as a difference because earlier cases' tasks are never run and stay queued:
    // "callback" adds 1, then "a list" adds 2 more on top.
    EXPECT_EQ(queued() - before, c.tasks);
  }
  // No link emits an event directly; a callback only emits once its task runs.
  EXPECT_TRUE(app.events().empty());
}

// With no main window, neither the open path nor the sign-out return creates one, and nothing is
// queued.
TEST_F(LinksTest, WithoutTheMainWindowAPathIsDropped) {
  app.destroy_window("main");
  handle({"vemra-desktop://open?path=/settings", "vemra-desktop://auth/signout"});
  EXPECT_EQ(app.window("main"), nullptr);
  EXPECT_EQ(queued(), 0u);
}

// prepare runs against the fixture and returns the callback link. begin() starts a sign-in and
// callback() builds its link, while script_token or script_good set the token endpoint's answer.
// With no pending sign-in or a mismatched state, nothing is sent or stored. A refusal or failed
// token exchange gives the error event, and success gives the tokens event.
TEST_F(LinksTest, CompletionTaskDeliversTheOutcome) {
  struct Case {
    std::string name;
    std::function<std::string(LinksTest&)> prepare;  // gives the callback link
    std::optional<std::string> event;                // none: nothing sent or stored
  };
  const std::vector<Case> cases = {
      {"no pending sign-in", [](auto&) { return std::string("vemra-desktop://auth/callback?code=c&state=s"); }, std::nullopt},
      {"wrong state", [](auto& t) { (void)t.begin(); return std::string("vemra-desktop://auth/callback?code=c&state=s"); }, std::nullopt},
      {"refused", [](auto& t) { return callback(t.begin()) + "&error=access_denied"; }, links::kErrorEvent},
      {"token endpoint down", [](auto& t) {
         auto login = t.begin();
         t.script_token(fake::ScriptedHttp::respond(503, ""));
         return callback(login);
       }, links::kErrorEvent},
      {"signed in", [](auto& t) {
         auto login = t.begin();
         t.script_good(login);
         return callback(login);
       }, links::kTokensEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.destroy_window("main");
    ASSERT_TRUE(app.create_window(main_window()).ok());
    const std::size_t events_before = app.events().size();
    handle({c.prepare(*this)});
    // Each earlier case ran its task, so exactly one is queued now.
    ASSERT_EQ(queued(), 1u);
    EXPECT_TRUE(main_ops().empty()) << "nothing happens until the task runs";
    ASSERT_EQ(app.background_tasks().run_pending(), 1);

    // The main window comes forward whatever the result, before anything is sent.
    auto expected_ops = kShown;
    // Main is shown even when nothing is sent, and any emit comes after set_focus.
    if (c.event) expected_ops.push_back("emit " + *c.event);
    EXPECT_EQ(main_ops(), expected_ops);
    const auto events = app.events();
    const auto stored = outbox->take();
    if (!c.event) {
      EXPECT_EQ(events.size(), events_before);
      EXPECT_FALSE(stored.has_value());
      // Cases with no event stop here, having checked that nothing was emitted or stored.
      continue;
    }
    ASSERT_EQ(events.size(), events_before + 1);
    const auto& sent = events.back();
    EXPECT_EQ(sent.window, "main");
    EXPECT_EQ(sent.event, *c.event);
    ASSERT_TRUE(stored.has_value());
    // Error outcome: the payload is the message string, and the stored outcome is
    // {"kind":"error","message":<that same string>}.
    if (*c.event == links::kErrorEvent) {
      ASSERT_TRUE(sent.payload.is_string());
      EXPECT_EQ(vemra::auth::to_json(*stored), (ordered_json{{"kind", "error"}, {"message", sent.payload}}));
    } else {
      // Tokens outcome: the payload matches the stored "tokens" object textually. Its keys come in
      // the order idToken, accessToken, refreshToken, which ordered_json preserves.
      EXPECT_EQ(sent.payload.dump(), vemra::auth::to_json(*stored)["tokens"].dump());
      std::vector<std::string> keys;
      for (const auto& [key, value] : sent.payload.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"idToken", "accessToken", "refreshToken"}));
      EXPECT_EQ(sent.payload["refreshToken"], "refresh-1");
    }
  }
}

// dump shows quotes because the page receives the message as a JSON string, not an object.
TEST_F(LinksTest, AnErrorTextReachesThePageAsAJsonString) {
  const auto login = begin();
  handle({callback(login) + "&error=access_denied"});
  ASSERT_EQ(app.background_tasks().run_pending(), 1);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload.dump(), R"("Sign-in was cancelled or refused. Please try again.")");
}

// The window is destroyed after the task is queued but before it runs. The emit is skipped, yet
// the outcome still lands in the outbox.
TEST_F(LinksTest, WithoutTheMainWindowTheOutcomeIsStillStored) {
  const auto login = begin();
  handle({callback(login) + "&error=access_denied"});
  app.destroy_window("main");
  ASSERT_EQ(app.background_tasks().run_pending(), 1);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(outbox->take().has_value());
}

// on_open_links takes raw texts, and if any text fails to parse, the whole batch is dropped. In
// "one that is not a URL" the valid links are therefore not handled either, and an empty batch
// does nothing.
TEST_F(LinksTest, ListenerTakesWholeEventsOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> links;
    std::vector<std::string> ops;
  };
  const std::string origin = vemra::config::web_origin().href();
  const std::vector<Case> cases = {
      {"all valid", {"vemra-desktop://open?path=/a", "vemra-desktop://auth/signout"},
       {"show", "unminimize", "set_focus", "navigate " + origin + "a", "show", "unminimize", "set_focus"}},
      {"one that is not a URL", {"vemra-desktop://open?path=/a", "not a url", "vemra-desktop://auth/signout"}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.destroy_window("main");
    ASSERT_TRUE(app.create_window(main_window()).ok());
    links::on_open_links(app, c.links);
    EXPECT_EQ(main_ops(), c.ops);
  }
  // No case carries a callback, so nothing is ever queued.
  EXPECT_EQ(queued(), 0u);
}

// The setup step registers the listener and hands over the launch links once both windows exist.
TEST(LinksAtStartup, SetupHandlesLaunchLinksAndListens) {
  // Read before setup so the check after it can show that setup kept a storage root that was
  // already set.
  const auto& storage = vemra::testing::shared_storage_root();
  vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  // The unparsable launch entry does not cost the valid one: "from-launch" still navigates.
  app.set_launch_links(std::vector<std::string>{"vemra-desktop://open?path=/from-launch", "not a url"});
  ASSERT_TRUE(vemra::setup(app).ok());
  EXPECT_NE(app.state<vemra::auth::AuthService>(), nullptr);
  EXPECT_EQ(vemra::auth::credentials::storage_root.get(), storage) << "an earlier storage root stays";

  const std::string origin = vemra::config::web_origin().href();
  // Keeps only navigate operations from main's log, ignoring show and focus.
  auto navigations = [&] {
    std::vector<std::string> out;
    for (const auto& op : app.fake_window("main")->operations()) {
      if (op.starts_with("navigate ")) out.push_back(op);
    }
    return out;
  };
  EXPECT_EQ(navigations(), std::vector<std::string>{"navigate " + origin + "from-launch"});
  // After setup, links opened on the app reach the registered listener and navigate at once, with
  // no main tasks to run.
  app.open_links({"vemra-desktop://open?path=/later"});
  EXPECT_EQ(navigations(), (std::vector<std::string>{"navigate " + origin + "from-launch", "navigate " + origin + "later"}));

  // A launch list the receiver cannot give is not an error.
  vemra::testing::ScratchDir other_dir;
  fake::FakeApp other(other_dir.path());
  // Launch links are given as a failure here, and setup still succeeds.
  other.set_launch_links(platform::fail("no launch links"));
  EXPECT_TRUE(vemra::setup(other).ok());
}

// A second launch's links that come in while the application is still starting (before the
// setup step set the listener) are kept and handled after the launch links, in their order.
TEST(LinksAtStartup, LinksBeforeTheListenerAreKeptNotDropped) {
  vemra::testing::ScratchDir scratch;
  fake::FakeApp app(scratch.path());
  app.set_launch_links(std::vector<std::string>{"vemra-desktop://open?path=/from-launch"});
  // These arrive before setup registered any listener, so the app keeps them instead of dropping
  // them.
  app.open_links({"vemra-desktop://open?path=/early-1"});
  app.open_links({"vemra-desktop://open?path=/early-2", "vemra-desktop://open?path=/early-3"});
  ASSERT_TRUE(vemra::setup(app).ok());
  // Kept batches are posted to the main loop, so they are handled only here, after the launch
  // links that setup handled itself.
  app.run_main_tasks();

  const std::string origin = vemra::config::web_origin().href();
  std::vector<std::string> navigations;
  for (const auto& op : app.fake_window("main")->operations()) {
    // substr(9) strips the nine characters of "navigate ".
    if (op.starts_with("navigate ")) navigations.push_back(op.substr(9));
  }
  EXPECT_EQ(navigations, (std::vector<std::string>{origin + "from-launch", origin + "early-1", origin + "early-2",
                                                   origin + "early-3"}));
  // Handed over once: a listener set later finds nothing kept.
  std::vector<std::vector<std::string>> later;
  // The kept batches were already handed over, so a listener set now receives nothing even after
  // main tasks run.
  app.on_open_links([&](std::vector<std::string> links) { later.push_back(std::move(links)); });
  app.run_main_tasks();
  EXPECT_TRUE(later.empty());
}

}  // namespace
