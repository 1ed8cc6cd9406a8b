// Webview signals of one window: navigation policy, new-window requests, commits, crashes of
// the web process and the test build's TLS fallback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gtk_app.hpp"
#include "internal/guard.hpp"
#include "native_window.hpp"
#include "platform/clock.hpp"
#include "internal/trace.hpp"
#include "tls_trust.hpp"

namespace platform::gtk {

namespace {

std::string action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  return guarded("a navigation decision", FALSE, [&]() -> gboolean {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const std::string uri = action_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
    if (tracing()) trace("window " + window.config.label + " navigation decision " + uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // target=_blank and the like: never a second webview; the program decides what else.
      webkit_policy_decision_ignore(decision);
      if (window.config.on_new_window) window.config.on_new_window(uri);
      return TRUE;
    }
    // Navigations of the top frame and of frames alike. WebKitGTK (2.50) does not say which
    // frame a navigation decision is for: its navigation action carries no main-frame status
    // (WebKit bug 315275 proposes one). Until it does, every decision counts as the top
    // frame's, so the program's rule for frames cannot take effect on this backend.
    if (window.config.on_navigation && !window.config.on_navigation(uri, true)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  });
}

// window.open() arrives here, not at decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  guarded("a new-window request", [&] {
    if (window.config.on_new_window) window.config.on_new_window(action_uri(action));
  });
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  guarded("a page load", [&] {
    if (tracing()) {
      static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
      const char* uri = webkit_web_view_get_uri(view);
      trace("window " + window.config.label + " load " + kEvents[event] + " " + (uri != nullptr ? uri : ""));
    }
    if (event == WEBKIT_LOAD_FINISHED && gtk_widget_get_visible(window.window.get())) {
      // A visible window's page is there: hidden windows may load theirs now, so that a hidden
      // window shown right after the first page takes keys at once.
      for (const auto& other : window.app.natives()) {
        if (!other->destroyed) load_pending_page(*other);
      }
    }
    // A load that starts while a reload waits replaces the page that ended.
    if (event == WEBKIT_LOAD_STARTED) window.pending_reload.reset();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    window.set_committed_url(uri != nullptr ? uri : "");
    window.tls_retry_done = false;
    bridge_page_committed(window);
  });
}

const char* ending_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

void reload_after_pause(NativeWindow& window) {
  std::fprintf(stderr, "vemra: reloading the page of window \"%s\"\n", window.config.label.c_str());
  webkit_web_view_reload(window.view.get());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  guarded("a web process ending", [&] {
    bridge_page_committed(window);  // the page is gone: its calls and listeners with it
    window.pending_reload.reset();
    const AfterWebProcessEnd next = window.process_ends.ended(system_clocks().monotonic());
    std::fprintf(stderr, "vemra: the web process of window \"%s\" %s; %s\n", window.config.label.c_str(),
                 ending_text(reason), describe(next).c_str());
    switch (next.step) {
      case AfterWebProcessEnd::Step::ReloadNow:
        webkit_web_view_reload(view);
        break;
      case AfterWebProcessEnd::Step::ReloadLater:
        // Milliseconds: a timeout in seconds may fire up to a second early.
        window.pending_reload = after(window, std::chrono::milliseconds(next.pause),
                                      "a reload after a web process ended", &reload_after_pause);
        break;
      case AfterWebProcessEnd::Step::StopReloading:
        // What the window shows instead is the program's choice.
        fire_window_event(window, WindowEvent::Kind::PageLost);
        break;
    }
  });
}

gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  return guarded("a TLS failure", FALSE, [&]() -> gboolean {
    if (window.tls_retry_done) return FALSE;
    if (!allow_if_trusted(window.app.web_context(), failing_uri, certificate)) return FALSE;
    window.tls_retry_done = true;
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
  });
}

}  // namespace

void attach_webview_policy(NativeWindow& window) {
  WebKitWebView* view = window.view.get();
  auto& s = window.signals;
  s.push_back(connect_signal(view, "decide-policy", &on_decide_policy, &window));
  s.push_back(connect_signal(view, "create", &on_create, &window));
  s.push_back(connect_signal(view, "load-changed", &on_load_changed, &window));
  s.push_back(connect_signal(view, "web-process-terminated", &on_web_process_terminated, &window));
  s.push_back(connect_signal(view, "load-failed-with-tls-errors", &on_tls_errors, &window));
}

}  // namespace platform::gtk
