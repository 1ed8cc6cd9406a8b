// The shortcut portal client against a stand-in portal on a private bus (GLib's GTestDBus runs
// its own dbus-daemon): the request/response exchange, the desktop's refusals, which activations
// count, and how the client follows the desktop when it later drops, binds again or ends the
// session.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "shortcut_portal.hpp"

namespace {

using platform::gtk::GObjectPtr;
using platform::gtk::ShortcutPortal;

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

constexpr const char* kPortalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>)xml";
constexpr const char* kSessionXml = R"xml(
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>)xml";

// How the stand-in answers.
struct Script {
  bool owns_name = true;
  guint32 create_code = 0;
  bool create_names_session = true;
  guint32 bind_code = 0;
  bool bind_lists_shortcut = true;
  bool response_before_reply = false;
  bool close_session_on_bind = false;  // the desktop ends the session instead of answering
};

struct Call {
  std::string method;
  std::string session;  // BindShortcuts: the session named; Close: the object path
  std::string id;
  std::string description;
  std::string trigger;
};

class ShortcutPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(daemon.get());
    client = connect();
    portal = connect();
    stranger = connect();
  }

  void TearDown() override {
    for (guint id : registrations) g_dbus_connection_unregister_object(portal.get(), id);
    client.reset();
    portal.reset();
    stranger.reset();
    g_test_dbus_down(daemon.get());
  }

  GObjectPtr<GDBusConnection> connect() {
    GObjectPtr<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(daemon.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    EXPECT_NE(c, nullptr);
    return c;
  }

  // Serves the portal on `portal` as the script says.
  void serve(Script s) {
    script = s;
    if (script.owns_name) {
      GVariant* reply = g_dbus_connection_call_sync(portal.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", kName, 0u), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ASSERT_NE(reply, nullptr);
      g_variant_unref(reply);
    }
    register_interface(kPath, kPortalXml);
  }

  void register_interface(const char* path, const char* xml) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    ASSERT_NE(info, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_method, nullptr, nullptr, {}};
    const guint id = g_dbus_connection_register_object(portal.get(), path, info->interfaces[0], &vtable, this,
                                                       nullptr, nullptr);
    g_dbus_node_info_unref(info);
    ASSERT_NE(id, 0u);
    registrations.push_back(id);
  }

  // Where the portal puts a caller's request or session: ":1.42" is "1_42".
  static std::string object_path(const char* kind, const char* sender, GVariant* options, const char* token_key) {
    const char* token = "";
    g_variant_lookup(options, token_key, "&s", &token);
    std::string name = sender + 1;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    return std::string(kPath) + "/" + kind + "/" + name + "/" + token;
  }

  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<ShortcutPortalTest*>(data);
    const std::string name = method;
    if (name == "Close") {
      self->calls.push_back({name, path, "", "", ""});
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    std::string request;
    guint32 code = 0;
    if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      request = object_path("request", sender, options, "handle_token");
      self->session = object_path("session", sender, options, "session_handle_token");
      g_variant_unref(options);
      self->calls.push_back({name, "", "", "", ""});
      self->register_interface(self->session.c_str(), kSessionXml);
      if (self->script.create_names_session) {
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->session.c_str()));
      }
      code = self->script.create_code;
    } else {
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      GVariant* options = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
      request = object_path("request", sender, options, "handle_token");
      Call call{name, session, "", "", ""};
      if (g_variant_n_children(shortcuts) == 1) {
        GVariant* entry = g_variant_get_child_value(shortcuts, 0);
        const char* id = nullptr;
        GVariant* details = nullptr;
        g_variant_get(entry, "(&s@a{sv})", &id, &details);
        call.id = id;
        const char* text = "";
        if (g_variant_lookup(details, "description", "&s", &text)) call.description = text;
        if (g_variant_lookup(details, "preferred_trigger", "&s", &text)) call.trigger = text;
        g_variant_unref(details);
        g_variant_unref(entry);
      }
      self->calls.push_back(call);
      GVariantBuilder bound;
      g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
      if (self->script.bind_lists_shortcut) {
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&details, "{sv}", "trigger_description", g_variant_new_string("Alt+Shift+Space"));
        g_variant_builder_add(&bound, "(sa{sv})", call.id.c_str(), &details);
      }
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      g_variant_unref(shortcuts);
      g_variant_unref(options);
      code = self->script.bind_code;
      if (self->script.close_session_on_bind) {
        g_variant_builder_clear(&results);
        g_dbus_connection_emit_signal(connection, sender, self->session.c_str(), kSessionInterface, "Closed",
                                      g_variant_new("(a{sv})", nullptr), nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        return;
      }
    }
    GVariant* response = g_variant_ref_sink(g_variant_new("(ua{sv})", code, &results));
    auto respond = [&] {
      g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request",
                                    "Response", response, nullptr);
    };
    if (self->script.response_before_reply) respond();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (!self->script.response_before_reply) respond();
    g_variant_unref(response);
  }

  // Iterates the main context until `done` holds; false after 10 s.
  static bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  // Every answer, in order: the first, then each change of it.
  std::unique_ptr<ShortcutPortal> start_following(std::vector<bool>& answers, int& presses) {
    auto started = ShortcutPortal::start(
        platform::gtk::retain(client.get()), {"quick-ask", "Ask Mirl", {.alt = true, .shift = true, .key = "Space"}},
        [&presses] { ++presses; }, [&answers](bool bound) { answers.push_back(bound); });
    EXPECT_TRUE(started.ok());
    return started ? std::move(*started) : nullptr;
  }

  std::unique_ptr<ShortcutPortal> start(std::optional<bool>& answer, int& presses) {
    auto started = ShortcutPortal::start(
        platform::gtk::retain(client.get()), {"quick-ask", "Ask Mirl", {.alt = true, .shift = true, .key = "Space"}},
        [&presses] { ++presses; },
        [&answer](bool bound) {
          EXPECT_FALSE(answer.has_value()) << "answered twice";
          answer = bound;
        });
    EXPECT_TRUE(started.ok());
    return started ? std::move(*started) : nullptr;
  }

  void activate(GDBusConnection* from, const std::string& session_path, const char* id) {
    send(from, kPath, kInterface, "Activated",
         g_variant_new("(osta{sv})", session_path.c_str(), id, guint64{0}, nullptr));
  }

  // The desktop's ShortcutsChanged: the shortcuts `session_path` holds now.
  void change(GDBusConnection* from, const std::string& session_path, const std::vector<std::string>& ids) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& id : ids) g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), nullptr);
    send(from, kPath, kInterface, "ShortcutsChanged", g_variant_new("(oa(sa{sv}))", session_path.c_str(), &shortcuts));
  }

  // The desktop's Session.Closed, sent from the session's object.
  void close(GDBusConnection* from, const std::string& session_path) {
    send(from, session_path.c_str(), kSessionInterface, "Closed", g_variant_new("(a{sv})", nullptr));
  }

  void send(GDBusConnection* from, const char* path, const char* interface, const char* member,
            GVariant* parameters) {
    g_dbus_connection_emit_signal(from, nullptr, path, interface, member, parameters, nullptr);
    // A round trip to the bus after the signal: the bus handles one sender's messages in order, so
    // once this answers the signal is on its way to the client ahead of anything sent later.
    GVariant* reply = g_dbus_connection_call_sync(from, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Runs every callback for what reached the client before now: a round trip to the bus puts
  // everything routed to the client earlier ahead of its answer, and the client queues each
  // signal's callback as it reads it.
  void settle_client() {
    GVariant* reply = g_dbus_connection_call_sync(client.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  GObjectPtr<GTestDBus> daemon;
  GObjectPtr<GDBusConnection> client;
  GObjectPtr<GDBusConnection> portal;
  GObjectPtr<GDBusConnection> stranger;
  std::vector<guint> registrations;
  Script script;
  std::vector<Call> calls;
  std::string session;
};

TEST_F(ShortcutPortalTest, BindsTheShortcutAndCountsOnlyItsOwnActivations) {
  for (const bool response_first : {false, true}) {
    SCOPED_TRACE(response_first ? "response before the reply" : "reply before the response");
    calls.clear();
    for (guint id : registrations) g_dbus_connection_unregister_object(portal.get(), id);
    registrations.clear();
    serve({.response_before_reply = response_first});
    std::optional<bool> answer;
    int presses = 0;
    auto shortcut = start(answer, presses);
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "CreateSession");
    EXPECT_EQ(calls[1].method, "BindShortcuts");
    EXPECT_EQ(calls[1].session, session);
    EXPECT_EQ(calls[1].id, "quick-ask");
    EXPECT_EQ(calls[1].description, "Ask Mirl");
    EXPECT_EQ(calls[1].trigger, "ALT+SHIFT+space");

    // Not ours: another session's, another shortcut's, and one sent by a client that is not the portal.
    activate(portal.get(), session + "x", "quick-ask");
    activate(portal.get(), session, "something-else");
    activate(stranger.get(), session, "quick-ask");
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(presses, 1);
    // A client that goes closes its session.
    shortcut.reset();
    ASSERT_TRUE(run_until([&] { return calls.back().method == "Close"; }));
    EXPECT_EQ(calls.back().session, session);
  }
}

TEST_F(ShortcutPortalTest, EveryRefusalIsOneFalseAnswerAndLeavesNoSessionOpen) {
  struct Case {
    const char* name;
    Script script;
    bool session_opened;
  };
  const Case cases[] = {
      {"no portal on the bus", {.owns_name = false}, false},
      {"session refused by the user", {.create_code = 1}, false},
      {"session without a handle", {.create_names_session = false}, false},
      {"binding refused", {.bind_code = 2}, true},
      {"bound something else", {.bind_lists_shortcut = false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    calls.clear();
    registrations.clear();
    serve(c.script);
    std::optional<bool> answer;
    int presses = 0;
    auto shortcut = start(answer, presses);
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    if (c.session_opened) {
      // The session the refusal left is closed, and its activations no longer count.
      ASSERT_TRUE(run_until([&] { return !calls.empty() && calls.back().method == "Close"; }));
      EXPECT_EQ(calls.back().session, session);
      activate(portal.get(), session, "quick-ask");
      settle_client();
      EXPECT_EQ(presses, 0);
    }
  }
}

// After binding, the desktop may drop the shortcut from the session and bind it again later
// (ShortcutsChanged); only the portal's changes for our session count.
TEST_F(ShortcutPortalTest, FollowsTheDesktopWhenItDropsAndBindsTheShortcutAgain) {
  serve({});
  std::vector<bool> answers;
  int presses = 0;
  auto shortcut = start_following(answers, presses);
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
  ASSERT_EQ(answers, std::vector<bool>{true});

  struct Step {
    const char* name;
    std::function<void()> send;
    std::vector<bool> answers;  // every answer so far
    int presses;                // after one activation for our session
  };
  const Step steps[] = {
      {"a client that is not the portal drops it", [&] { change(stranger.get(), session, {}); }, {true}, 1},
      {"another session loses its shortcuts", [&] { change(portal.get(), session + "x", {}); }, {true}, 2},
      {"the desktop keeps it among others", [&] { change(portal.get(), session, {"quick-ask", "other"}); }, {true}, 3},
      {"the desktop drops it", [&] { change(portal.get(), session, {"other"}); }, {true, false}, 3},
      {"the desktop drops everything", [&] { change(portal.get(), session, {}); }, {true, false}, 3},
      {"the desktop binds it again", [&] { change(portal.get(), session, {"quick-ask"}); }, {true, false, true}, 4},
      {"the desktop drops it once more", [&] { change(portal.get(), session, {}); }, {true, false, true, false}, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.send();
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(answers, step.answers);
    EXPECT_EQ(presses, step.presses) << "presses count only while bound";
  }
}

// The desktop may end the session (Session.Closed): the shortcut is gone for good, whether the
// desktop had answered or not; a close sent by anyone else, or for another session, is not ours.
TEST_F(ShortcutPortalTest, ASessionTheDesktopClosesUnbindsTheShortcut) {
  {
    SCOPED_TRACE("closed after the answer");
    serve({});
    std::vector<bool> answers;
    int presses = 0;
    auto shortcut = start_following(answers, presses);
    ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
    close(stranger.get(), session);
    close(portal.get(), session + "x");
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(presses, 1);

    close(portal.get(), session);
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(presses, 1);
    // Nothing more comes from a session that is gone.
    change(portal.get(), session, {"quick-ask"});
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(presses, 1);
    // The desktop's session is not closed a second time: the Close of a client that goes would
    // reach the stand-in before the next client's first call.
    shortcut.reset();
    std::vector<bool> next_answers;
    auto next = start_following(next_answers, presses);
    ASSERT_TRUE(run_until([&] { return !next_answers.empty(); }));
    for (const auto& call : calls) EXPECT_NE(call.method, "Close") << call.session;
  }
  {
    SCOPED_TRACE("closed instead of an answer");
    TearDown();
    SetUp();
    calls.clear();
    registrations.clear();
    serve({.close_session_on_bind = true});
    std::vector<bool> answers;
    int presses = 0;
    auto shortcut = start_following(answers, presses);
    ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
    activate(portal.get(), session, "quick-ask");
    settle_client();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(presses, 0);
  }
}

TEST_F(ShortcutPortalTest, AClientGoneBeforeTheAnswerIsNotCalled) {
  serve({});
  std::optional<bool> first_answer;
  int first_presses = 0;
  auto first = start(first_answer, first_presses);
  first.reset();  // its call is in flight; the reply and response must not reach it
  std::optional<bool> second_answer;
  int second_presses = 0;
  auto second = start(second_answer, second_presses);
  ASSERT_TRUE(run_until([&] { return second_answer.has_value(); }));
  EXPECT_TRUE(*second_answer);
  EXPECT_FALSE(first_answer.has_value());
}

}  // namespace
