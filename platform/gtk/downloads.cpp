// Downloads: each one is routed to the on_download handler of the window whose webview started
// it, once with the proposed destination (the handler may replace it or cancel) and once when it
// ends.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop.hpp"
#include "gobject_ptr.hpp"
#include "gtk_app.hpp"
#include "platform/guard.hpp"
#include "platform/download_name.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kStateKey = "vemra-download";

struct DownloadState {
  std::weak_ptr<NativeWindow> window;
  std::string url;
  std::string destination;
  bool failed = false;
  bool reported = false;
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

std::string path_of(const char* destination) {
  if (destination == nullptr) return {};
  // The 4.1 API speaks in file URIs.
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  return path ? std::string(path.get()) : std::string(destination);
}

void report_end(WebKitDownload* download, bool success) {
  DownloadState* state = state_of(download);
  if (state == nullptr || state->reported) return;
  state->reported = true;
  auto window = state->window.lock();
  if (!window || !window->config.on_download) return;
  DownloadEvent event{DownloadEvent::Kind::Finished, state->url, success ? path_of(webkit_download_get_destination(download)) : "",
                      success};
  window->config.on_download(event);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  return guarded("a download", FALSE, [&]() -> gboolean {
    DownloadState* state = state_of(download);
    if (state == nullptr) return FALSE;
    auto window = state->window.lock();
    if (!window) {
      state->reported = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    // Without a known Downloads folder the bare name is proposed, and without a name nothing:
    // the program decides where, and what the name falls back to.
    auto folder = window->app.downloads_dir();
    const std::string proposed = proposed_download_path(
        suggested != nullptr ? suggested : "", folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt);
    DownloadEvent event{DownloadEvent::Kind::Requested, state->url, proposed, false};
    if (window->config.on_download && !window->config.on_download(event)) {
      state->reported = true;  // the program refused it; no end to report
      webkit_download_cancel(download);
      return TRUE;
    }
    GCharPtr uri(g_path_is_absolute(event.destination.c_str())
                     ? g_filename_to_uri(event.destination.c_str(), nullptr, nullptr)
                     : nullptr);
    if (!uri) {
      webkit_download_cancel(download);  // reported as a failed download
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  });
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  guarded("a download failure", [&] {
    if (DownloadState* state = state_of(download)) state->failed = true;
    report_end(download, false);
  });
}

void on_finished(WebKitDownload* download, gpointer) {
  guarded("a finished download", [&] {
    DownloadState* state = state_of(download);
    report_end(download, state != nullptr && !state->failed);
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  guarded("a download start", [&] {
    auto* state = new DownloadState;
    WebKitURIRequest* request = webkit_download_get_request(download);
    state->url = request != nullptr && webkit_uri_request_get_uri(request) != nullptr ? webkit_uri_request_get_uri(request) : "";
    if (WebKitWebView* view = webkit_download_get_web_view(download)) state->window = app.find_native_by_view(view);
    g_object_set_data_full(G_OBJECT(download), kStateKey, state, [](gpointer p) { delete static_cast<DownloadState*>(p); });
    // The download object owns these handlers and the state; they go with it.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  });
}

}  // namespace

void attach_downloads(GtkApp& app, WebKitWebContext* context) {
  // The context lives as long as the application; the handler is never disconnected.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace platform::gtk
