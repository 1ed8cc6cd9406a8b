#include "capabilities.hpp"

#include <algorithm>
#include <string>

#include "commands.hpp"
#include "web_origin.hpp"
#include "main_window.hpp"

namespace vemra::capabilities {

std::string permission_of(std::string_view command) {
  std::string permission = "allow-" + std::string(command);
  std::replace(permission.begin() + 6, permission.end(), '_', '-');
  return permission;
}

platform::acl::Capability web_app_capability(const platform::url::Url& origin) {
  platform::acl::Capability capability;
  capability.identifier = "web-app";
  capability.windows = {window::kMainLabel};
  capability.local = true;
  capability.remote_urls = {config::remote_pattern(origin)};
  // The platform's own commands the web app uses, then every command of ours whose caller is the
  // web app: the grant and the caller check come from one table and cannot drift apart.
  capability.permissions = {
      "event:allow-listen",
      "event:allow-unlisten",
      "window:allow-start-dragging",
      "window:allow-toggle-maximize",
      "window:allow-set-background-color",
      "window:allow-set-theme",
  };
  for (const auto& command : commands::table()) {
    if (command.caller == commands::Caller::WebApp) capability.permissions.push_back(permission_of(command.name));
  }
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
