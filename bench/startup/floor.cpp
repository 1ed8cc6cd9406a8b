// The floor of the start-up benchmark: the least a WebKitGTK program does to show one page.
// One window, one webview, no bridge, no menu, no other services.
//
// Usage: bench_startup_floor URL [CERTIFICATE]
//   CERTIFICATE: a PEM server certificate that WebKit accepts for the URL's host (the loopback
//   test servers use one signed by the test CA, which WebKit does not know).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "internal/trace.hpp"
#include "workarounds.hpp"

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool allow_certificate(WebKitWebContext* context, const char* url, const char* certificate_file) {
  GError* error = nullptr;
  Owned<GTlsCertificate> certificate(g_tls_certificate_new_from_file(certificate_file, &error));
  if (!certificate) {
    std::fprintf(stderr, "floor: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(url, G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_uri_get_host(uri.get()) == nullptr) {
    std::fprintf(stderr, "floor: not a URL with a host: %s\n", url);
    return false;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), g_uri_get_host(uri.get()));
  return true;
}

// The same marks as the application's (VEMRA_TRACE, test builds), for bench/startup/trace.py.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
  const char* uri = webkit_web_view_get_uri(view);
  platform::trace(std::string("window main load ") + kEvents[event] + " " + (uri != nullptr ? uri : ""));
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  platform::trace("window main mapped");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s URL [CERTIFICATE]\n", argv[0]);
    return 2;
  }
  // The same renderer choice as the application, so the two are compared like for like.
  platform::gtk::workaround::disable_dmabuf_renderer();
  platform::trace("backend started");
  gtk_init(&argc, &argv);
  platform::trace("gtk initialised");

  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc == 3 && !allow_certificate(context, argv[1], argv[2])) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (platform::tracing()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    platform::trace(std::string("window main load ") + argv[1]);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
