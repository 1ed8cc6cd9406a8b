#include "capabilities.hpp"

#include <string>

#include "config.hpp"

namespace vemra::capabilities {

platform::acl::Capability web_app_capability(const platform::url::Url& origin) {
  platform::acl::Capability capability;
  capability.identifier = "web-app";
  capability.windows = {"main"};
  capability.local = true;
  capability.remote_urls = {config::remote_pattern(origin)};
  capability.permissions = {
      "event:allow-listen",
      "event:allow-unlisten",
      "window:allow-start-dragging",
      "window:allow-toggle-maximize",
      "window:allow-set-background-color",
      "window:allow-set-theme",
      "allow-auth-begin-google",
      "allow-auth-begin-apple",
      "allow-auth-cancel",
      "allow-auth-sign-out",
      "allow-auth-take-result",
      "allow-quick-ask-take",
      "allow-notify",
      "allow-open-notification-settings",
      "allow-set-badge",
      "allow-open-external",
      "allow-app-info",
      "allow-set-keep-in-background",
      "allow-update-check",
      "allow-update-install",
  };
  return capability;
}

platform::Result<void> grant_web_app_for(platform::App& app, const platform::url::Url& origin) {
  // These two loopback host texts, exactly as written, get no grant; any other host does,
  // "[::1]", "127.0.0.2" and "localhost." included.
  const std::string host = origin.hostname();
  if (host == "localhost" || host == "127.0.0.1") return {};
  return app.add_capability(web_app_capability(origin));
}

platform::Result<void> grant_web_app(platform::App& app) {
  return grant_web_app_for(app, config::web_origin());
}

}  // namespace vemra::capabilities
