// Downloads: each one is routed to the on_download handler of the window whose webview started
// it, once with the proposed destination (the handler may replace it or cancel) and once when it
// ends.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloads.hpp"
#include "gobject_ptr.hpp"
#include "gtk_app.hpp"
#include "internal/guard.hpp"
#include "internal/download_name.hpp"

namespace platform::gtk {

// One download in flight: what its handlers are given, and the handlers themselves.
struct Downloads::Tracked {
  Downloads::Impl* owner = nullptr;
  std::weak_ptr<NativeWindow> window;
  std::string url;
  bool failed = false;
  bool reported = false;
  std::vector<SignalConnection> signals;
};

// The download objects belong to WebKit and can outlive the application object; every handler
// on them and on the context is disconnected when this goes.
struct Downloads::Impl {
  GtkApp& app;
  std::map<WebKitDownload*, std::unique_ptr<Tracked>> live;
  SignalConnection started;  // last: disconnected first
};

namespace {

using Tracked = Downloads::Tracked;

std::string path_of(const char* destination) {
  if (destination == nullptr) return {};
  // The 4.1 API speaks in file URIs.
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  return path ? std::string(path.get()) : std::string(destination);
}

void report_end(WebKitDownload* download, Tracked& state, bool success) {
  if (state.reported) return;
  state.reported = true;
  auto window = state.window.lock();
  if (!window || !window->config.on_download) return;
  DownloadEvent event{DownloadEvent::Kind::Finished, state.url, success ? path_of(webkit_download_get_destination(download)) : "",
                      success};
  window->config.on_download(event);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& state = *static_cast<Tracked*>(data);
  return guarded("a download", FALSE, [&]() -> gboolean {
    auto window = state.window.lock();
    if (!window) {
      state.reported = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    // Without a known Downloads folder the bare name is proposed, and without a name nothing:
    // the program decides where, and what the name falls back to.
    auto folder = window->app.downloads_dir();
    const std::string proposed = proposed_download_path(
        suggested != nullptr ? suggested : "", folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt);
    DownloadEvent event{DownloadEvent::Kind::Requested, state.url, proposed, false};
    if (window->config.on_download && !window->config.on_download(event)) {
      state.reported = true;  // the program refused it; no end to report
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

void on_failed(WebKitDownload* download, GError*, gpointer data) {
  auto& state = *static_cast<Tracked*>(data);
  guarded("a download failure", [&] {
    state.failed = true;
    report_end(download, state, false);
  });
}

// The last signal of every download, after "failed" when it failed.
void on_finished(WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<Tracked*>(data);
  guarded("a finished download", [&] { report_end(download, state, !state.failed); });
  // Disconnects these handlers (GLib allows it during the emission) and frees `state`.
  state.owner->live.erase(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& owner = *static_cast<Downloads::Impl*>(data);
  guarded("a download start", [&] {
    auto state = std::make_unique<Tracked>();
    state->owner = &owner;
    WebKitURIRequest* request = webkit_download_get_request(download);
    state->url = request != nullptr && webkit_uri_request_get_uri(request) != nullptr ? webkit_uri_request_get_uri(request) : "";
    if (WebKitWebView* view = webkit_download_get_web_view(download)) state->window = owner.app.find_native_by_view(view);
    state->signals.push_back(connect_signal(download, "decide-destination", &on_decide_destination, state.get()));
    state->signals.push_back(connect_signal(download, "failed", &on_failed, state.get()));
    state->signals.push_back(connect_signal(download, "finished", &on_finished, state.get()));
    owner.live[download] = std::move(state);
  });
}

}  // namespace

Downloads::Downloads(GtkApp& app, WebKitWebContext* context) : impl_(new Impl{app, {}, {}}) {
  impl_->started = connect_signal(context, "download-started", &on_download_started, impl_.get());
}

Downloads::~Downloads() = default;

}  // namespace platform::gtk
