#include "main_window.hpp"

#include "web_origin.hpp"
#include "downloads.hpp"
#include "navigation.hpp"

namespace vemra::window {

platform::WindowConfig main_config(platform::App& app) {
  auto origin = config::web_origin();
  platform::WindowConfig config;
  config.label = kMainLabel;
  config.page = "index.html";
  config.title = "Vemra";
  config.size = {1440, 900};
  config.min_size = platform::LogicalSize{960, 640};
  config.hidden_title = true;
  config.with_menu = true;
  config.user_agent = kUserAgent;
  config.background_throttling = false;
  // The loader page hands the window over to the web origin once the probe answers.
  config.preconnect = {origin.href()};

  // Handlers hold the application handle, which lives for the whole process.
  config.on_navigation = [&app, origin](const std::string& url, bool main_frame) {
    auto decision = navigation::classify(url, origin, false);
    // Only the page itself may hand a URL to the browser or the mail program: a frame inside it
    // (a third party's, say) must not launch another program.
    if (!main_frame && decision == navigation::NavigationDecision::OpenExternally) {
      decision = navigation::NavigationDecision::Block;
    }
    switch (decision) {
      case navigation::NavigationDecision::Load:
        return true;
      case navigation::NavigationDecision::OpenExternally:
        (void)app.open_external(url);
        return false;
      case navigation::NavigationDecision::Block:
        return false;
    }
    return false;
  };
  config.on_new_window = [&app](const std::string& url) {
    // Never a second webview: the browser gets what it may open, the rest is dropped.
    if (navigation::opens_externally(url)) (void)app.open_external(url);
  };
  config.on_download = [&app](platform::DownloadEvent& event) {
    if (event.kind == platform::DownloadEvent::Kind::Finished) return true;
    auto folder = app.downloads_dir();
    if (!folder) return false;
    event.destination = downloads::destination(event.destination, event.url, folder.value()).string();
    return true;
  };
  return config;
}

platform::Result<void> build_main(platform::App& app) { return app.create_window(main_config(app)); }

void show_main(platform::App& app) {
  const auto window = app.window(kMainLabel);
  if (!window) return;
  // Fire and forget: a failed step must not stop the next one.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void show_trouble(platform::Window& main) { (void)main.navigate(platform::page_address(kTroublePage)); }

}  // namespace vemra::window
