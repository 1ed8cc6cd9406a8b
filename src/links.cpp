#include "links.hpp"

#include <string_view>
#include <utility>

#include "auth/outbox.hpp"
#include "auth/service.hpp"
#include "web_origin.hpp"
#include "main_window.hpp"

namespace vemra::links {

namespace {

constexpr std::string_view kScheme = "vemra-desktop";

// The first pair whose decoded key is "path"; later ones are never looked at.
std::optional<std::string> first_path_value(const std::optional<std::string>& query) {
  for (auto& [key, value] : platform::url::form_parse(query.value_or(""))) {
    if (key == "path") return std::move(value);
  }
  return std::nullopt;
}

std::optional<Link> open_path(const platform::url::Url& url, const platform::url::Url& web_origin) {
  const auto value = first_path_value(url.query);
  if (!value) return std::nullopt;
  // Only a path on the web origin: "//host" and "\" could name another host.
  if (value->empty() || value->front() != '/' || value->starts_with("//") ||
      value->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  auto resolved = platform::url::parse(*value, &web_origin);
  // The parser drops tabs and newlines, so "/\t/evil" may still turn into another host here.
  if (!resolved || !platform::url::same_origin(resolved->origin_tuple(), web_origin.origin_tuple())) {
    return std::nullopt;
  }
  return Link{Link::OpenPath{std::move(*resolved)}};
}

}  // namespace

std::optional<Link> parse(const platform::url::Url& url, const platform::url::Url& web_origin) {
  if (url.scheme != kScheme || !url.host || url.has_opaque_path()) return std::nullopt;
  const std::string host = platform::url::serialize_host(*url.host);
  const std::string path = url.serialize_path();
  if (host == "auth" && path == "/signout") return Link{Link::SignOut{}};
  if (host == "auth" && path == "/callback") return Link{Link::AuthCallback{url.href()}};
  if (host == "open" && (path.empty() || path == "/")) return open_path(url, web_origin);
  return std::nullopt;
}

void handle_links(platform::App& app, const std::vector<platform::url::Url>& urls) {
  const auto web_origin = config::web_origin();
  for (const auto& url : urls) {
    auto link = parse(url, web_origin);
    if (!link) continue;
    if (auto* callback = std::get_if<Link::AuthCallback>(&link->value)) {
      // The application outlives every task of its runner.
      (void)app.tasks().spawn([&app, text = std::move(callback->link)] { complete_sign_in(app, text); });
    } else if (std::holds_alternative<Link::SignOut>(link->value)) {
      window::show_main(app);
    } else {
      window::show_main(app);
      if (auto main = app.window(window::kMainLabel)) {
        (void)main->navigate(std::get<Link::OpenPath>(link->value).url.href());
      }
    }
  }
}

void complete_sign_in(platform::App& app, const std::string& callback) {
  const auto service = app.state<auth::AuthService>();
  if (!service) return;
  auto result = service->complete(callback);
  window::show_main(app);
  if (result && !result.value()) return;  // ignored: nothing to tell

  // Stored before it is sent, so a page that was not listening still finds it.
  const auto outbox = app.state<auth::AuthOutbox>();
  const auto main = app.window(window::kMainLabel);
  if (!result) {
    if (outbox) outbox->put(auth::AuthOutcome::error(result.message()));
    if (main) (void)main->emit(kErrorEvent, nlohmann::ordered_json(result.message()));
    return;
  }
  const auth::DesktopTokens& tokens = *result.value();
  if (outbox) outbox->put(auth::AuthOutcome::tokens(tokens));
  if (main) (void)main->emit(kTokensEvent, auth::to_json(tokens));
}

void on_open_links(platform::App& app, const std::vector<std::string>& links) {
  std::vector<platform::url::Url> urls;
  urls.reserve(links.size());
  for (const auto& text : links) {
    auto url = platform::url::parse(text);
    if (!url) return;  // one bad element spoils the whole event
    urls.push_back(std::move(*url));
  }
  handle_links(app, urls);
}

void listen(platform::App& app) {
  app.on_open_links([&app](std::vector<std::string> links) { on_open_links(app, links); });
}

void handle_launch_links(platform::App& app) {
  auto launch = app.launch_links();
  if (!launch) return;
  std::vector<platform::url::Url> urls;
  for (const auto& text : launch.value()) {
    if (auto url = platform::url::parse(text)) urls.push_back(std::move(*url));
  }
  handle_links(app, urls);
}

}  // namespace vemra::links
