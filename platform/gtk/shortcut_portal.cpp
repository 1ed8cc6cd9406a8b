#include "shortcut_portal.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "key_spelling.hpp"
#include "platform/crypto.hpp"
#include "internal/guard.hpp"
#include "internal/trace.hpp"
#include "session_bus.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::uint32_t kResponseSuccess = 0;

// A token for a request or session path: letters, digits and '_' only, unique per connection.
std::string new_token() {
  std::string token = "vemra_";
  for (unsigned char byte : crypto::random_bytes(8)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

// The portal names a request's object after the caller's unique bus name: ":1.42" is "1_42".
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) != nullptr ? g_dbus_connection_get_unique_name(bus) : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Whether a list of shortcuts (`a(sa{sv})`, as BindShortcuts answers and ShortcutsChanged
// tells) holds the one named `id`.
bool lists_shortcut(GVariant* shortcuts, const std::string& id) {
  const gsize count = g_variant_n_children(shortcuts);
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr entry(g_variant_get_child_value(shortcuts, i));
    GVariantPtr name(g_variant_get_child_value(entry.get(), 0));
    if (id == g_variant_get_string(name.get(), nullptr)) return true;
  }
  return false;
}

bool results_list_shortcut(GVariant* results, const std::string& id) {
  GVariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  return shortcuts && lists_shortcut(shortcuts.get(), id);
}

// The session's path from CreateSession's results: a string in the portal's documentation, an
// object path in some implementations; anything that is not a valid path is no session.
std::optional<std::string> session_handle(GVariant* results) {
  GVariantPtr handle(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!handle) return std::nullopt;
  if (!g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::nullopt;
  }
  const char* path = g_variant_get_string(handle.get(), nullptr);
  if (!g_variant_is_object_path(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace

struct ShortcutPortal::Impl {
  enum class Step { CreatingSession, Binding, Done };

  GObjectPtr<GDBusConnection> bus;
  Shortcut shortcut;
  std::string trigger;
  std::function<void()> on_press;
  std::function<void(bool)> on_bound;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  Step step = Step::CreatingSession;
  std::string awaited_request;
  guint response_subscription = 0;
  guint activated_subscription = 0;
  guint changed_subscription = 0;
  guint closed_subscription = 0;
  std::string session;
  bool bound = false;

  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    stop_awaiting();
    stop_listening();
    close_session();
  }

  // One call in flight; it knows the request path the reply should name.
  struct PendingCall {
    Impl* impl;
    std::string request;
  };

  void call(const char* method, GVariant* parameters) {
    g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kShortcutsInterface, method, parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &on_reply,
                           new PendingCall{this, awaited_request});
  }

  // Every portal call is a Request: it names its request object by a fresh handle token, and the
  // Response is listened for before the call goes out. `options` starts with that token.
  void begin_request(Step next, GVariantBuilder* options) {
    step = next;
    const std::string token = new_token();
    await_response(request_path(bus.get(), token));
    g_variant_builder_init(options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  }

  void create_session() {
    GVariantBuilder options;
    begin_request(Step::CreatingSession, &options);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(new_token().c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &options));
  }

  void bind() {
    GVariantBuilder options;
    begin_request(Step::Binding, &options);
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &details);
    call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options));
  }

  // Listens for the Response of the request at `path`, from the portal only. Subscribed before
  // the call, so an answer that comes at once is not missed.
  void await_response(const std::string& path) {
    stop_awaiting();
    awaited_request = path;
    response_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_response_signal, this, nullptr);
  }

  void stop_awaiting() {
    if (response_subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), response_subscription);
    response_subscription = 0;
    awaited_request.clear();
  }

  // What the portal says about our session once it exists: key presses, the desktop changing
  // which shortcuts the session holds, and the desktop ending the session.
  void listen_to_session() {
    activated_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_activated_signal, this, nullptr);
    changed_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kShortcutsInterface, "ShortcutsChanged", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_changed_signal, this, nullptr);
    closed_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kSessionInterface, "Closed", session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_closed_signal, this, nullptr);
  }

  void stop_listening() {
    for (guint* id : {&activated_subscription, &changed_subscription, &closed_subscription}) {
      if (*id != 0) g_dbus_connection_signal_unsubscribe(bus.get(), *id);
      *id = 0;
    }
  }

  void close_session() {
    if (session.empty()) return;
    g_dbus_connection_call(bus.get(), kPortalName, session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session.clear();
  }

  void on_response(std::uint32_t code, GVariant* results) {
    stop_awaiting();
    if (code != kResponseSuccess) return finish(false);
    if (step == Step::CreatingSession) {
      auto handle = session_handle(results);
      if (!handle) return finish(false);
      session = *handle;
      listen_to_session();
      bind();
    } else if (step == Step::Binding) {
      finish(results_list_shortcut(results, shortcut.id));
    }
  }

  void finish(bool ok) {
    step = Step::Done;
    trace(ok ? "global shortcut bound by the portal" : "global shortcut not bound by the portal");
    if (!ok) {
      stop_awaiting();
      stop_listening();
      close_session();
    }
    bound = ok;
    if (on_bound) on_bound(ok);
  }

  // The desktop changed its mind after answering: the program follows it.
  void rebind(bool now_bound) {
    if (now_bound == bound) return;
    bound = now_bound;
    trace(now_bound ? "global shortcut bound again by the desktop" : "global shortcut dropped by the desktop");
    if (on_bound) on_bound(now_bound);
  }

  // The session is gone on the portal's side: nothing to close, nothing more will come for it.
  void session_closed() {
    stop_awaiting();
    stop_listening();
    session.clear();
    if (step != Step::Done) return finish(false);
    rebind(false);
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // Cancelled only when the portal object is gone: its Impl must not be touched then.
    if (g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    Impl* impl = pending->impl;
    guarded("the shortcut portal's reply", [&] {
      // Answered already (the Response may come before the reply), or given up.
      if (impl->step == Step::Done || impl->awaited_request != pending->request) return;
      // No portal on the bus, or one without global shortcuts.
      if (!reply) return impl->finish(false);
      const char* handle = nullptr;
      g_variant_get(reply.get(), "(&o)", &handle);
      // Portals older than the handle_token option choose the request's path themselves.
      if (pending->request != handle) impl->await_response(handle);
    });
  }

  static void on_response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("the shortcut portal's response", [&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return impl->finish(false);
      std::uint32_t code = 0;
      GVariant* results = nullptr;
      g_variant_get(parameters, "(u@a{sv})", &code, &results);
      GVariantPtr owned(results);
      impl->on_response(code, results);
    });
  }

  static void on_activated_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("a global shortcut", [&] {
      if (!impl->bound || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
      const char* session = nullptr;
      const char* id = nullptr;
      GVariant* options = nullptr;
      g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, &options);
      GVariantPtr owned(options);
      // Activations of other sessions (other applications' shortcuts) are not ours.
      if (impl->session != session || impl->shortcut.id != id || !impl->on_press) return;
      // The compositor gives the focus to a window shown for a key press only with the token the
      // press came with; GTK presents the next window with it.
      const char* token = nullptr;
      GdkDisplay* display = gdk_display_get_default();
      if (g_variant_lookup(options, "activation_token", "&s", &token) && display != nullptr &&
          GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token);
      }
      trace("global shortcut pressed (portal)");
      impl->on_press();
    });
  }

  static void on_changed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("the desktop's change of the global shortcuts", [&] {
      // Before the binding's answer the answer itself tells; a session already ended stays so.
      if (impl->step != Step::Done || impl->session.empty()) return;
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
      GVariantPtr owned(shortcuts);
      if (impl->session != session) return;  // another application's session
      impl->rebind(lists_shortcut(shortcuts, impl->shortcut.id));
    });
  }

  static void on_closed_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                               GVariant*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("the end of the shortcut portal's session", [&] {
      if (impl->session.empty() || impl->session != path) return;
      impl->session_closed();
    });
  }
};

ShortcutPortal::ShortcutPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShortcutPortal::~ShortcutPortal() = default;

Result<std::unique_ptr<ShortcutPortal>> ShortcutPortal::start(GObjectPtr<GDBusConnection> bus, const Shortcut& shortcut,
                                                              std::function<void()> on_press,
                                                              std::function<void(bool)> on_bound) {
  auto trigger = portal_trigger(shortcut.keys);
  if (!trigger) return fail("The shortcut is not valid");
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(bus);
  impl->shortcut = shortcut;
  impl->trigger = std::move(*trigger);
  impl->on_press = std::move(on_press);
  impl->on_bound = std::move(on_bound);
  impl->create_session();
  return std::unique_ptr<ShortcutPortal>(new ShortcutPortal(std::move(impl)));
}

}  // namespace platform::gtk
