#include "commands.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "auth/outbox.hpp"
#include "auth/service.hpp"
#include "platform/args.hpp"
#include "probe.hpp"
#include "quick_ask.hpp"
#include "tray.hpp"
#include "updates.hpp"

namespace vemra::commands {

namespace {

using platform::App;
using platform::Invoke;
using platform::Result;
using nlohmann::ordered_json;
namespace args = platform::args;

// A command with its inputs taken: runs it and gives the page's answer (null for nothing).
using Work = std::function<Result<ordered_json>()>;
using WindowPtr = std::shared_ptr<platform::Window>;

// Takes a command's inputs after the window, in the table's order; the first that cannot be taken
// answers the page, and nothing is returned. The window is null for a command without a caller check.
using Take = std::optional<Work> (*)(App&, const Invoke&, const WindowPtr&);

Result<ordered_json> nothing(const Result<void>& result) {
  if (!result) return result.error();
  return ordered_json(nullptr);
}

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

template <class T>
std::shared_ptr<T> take_state(App& app, const Invoke& call, std::string_view key) {
  auto state = app.state<T>();
  if (!state) call.responder.reject(args::unmanaged_state_text(call.command, key));
  return state;
}

template <class T>
bool take_arg(const Invoke& call, Result<T> extracted, T& out) {
  if (!extracted) {
    call.responder.reject(extracted.message());
    return false;
  }
  out = std::move(extracted.value());
  return true;
}

std::optional<Work> take_notify(App& app, const Invoke& call, const WindowPtr&) {
  std::string title, body;
  if (!take_arg(call, args::get_text(call.args, call.command, "title"), title)) return {};
  if (!take_arg(call, args::get_text(call.args, call.command, "body"), body)) return {};
  return [&app, title, body] { return nothing(notify(app, title, body)); };
}

std::optional<Work> take_app_info(App& app, const Invoke&, const WindowPtr&) {
  return [&app]() -> Result<ordered_json> {
    auto info = app_info(app);
    if (!info) return info.error();
    return to_json(info.value());
  };
}

std::optional<Work> take_quick_ask_take(App& app, const Invoke& call, const WindowPtr&) {
  auto outbox = take_state<QuickAskOutbox>(app, call, "outbox");
  if (!outbox) return {};
  return [outbox]() -> Result<ordered_json> { return or_null(outbox->take()); };
}

std::optional<Work> take_auth_take_result(App& app, const Invoke& call, const WindowPtr&) {
  auto outbox = take_state<auth::AuthOutbox>(app, call, "outbox");
  if (!outbox) return {};
  return [outbox]() -> Result<ordered_json> {
    auto outcome = outbox->take();
    return outcome ? auth::to_json(*outcome) : ordered_json(nullptr);
  };
}

// The sign-in service's texts pass through unchanged. A begin blocks on the credential store and
// until the browser has been asked to open.
template <auth::IdentityProvider Provider>
std::optional<Work> take_auth_begin(App& app, const Invoke& call, const WindowPtr&) {
  auto service = take_state<auth::AuthService>(app, call, "auth");
  if (!service) return {};
  return [&app, service] { return nothing(service->begin(app, Provider)); };
}

template <Result<void> (auth::AuthService::*Forget)()>
std::optional<Work> take_auth_forget(App& app, const Invoke& call, const WindowPtr&) {
  auto service = take_state<auth::AuthService>(app, call, "auth");
  if (!service) return {};
  return [service] { return nothing(((*service).*Forget)()); };
}

std::optional<Work> take_open_external(App& app, const Invoke& call, const WindowPtr&) {
  std::string url;
  if (!take_arg(call, args::get_text(call.args, call.command, "url"), url)) return {};
  return [&app, url] { return nothing(open_external(app, url)); };
}

std::optional<Work> take_open_notification_settings(App& app, const Invoke&, const WindowPtr&) {
  return [&app] { return nothing(open_notification_settings(app)); };
}

std::optional<Work> take_set_badge(App& app, const Invoke& call, const WindowPtr&) {
  auto tray = take_state<Tray>(app, call, "tray");
  if (!tray) return {};
  std::uint32_t count = 0;
  if (!take_arg(call, args::get_u32(call.args, call.command, "count"), count)) return {};
  std::optional<std::string> workspace;
  if (!take_arg(call, args::get_optional_text(call.args, call.command, "workspace"), workspace)) return {};
  return [&app, tray, count, workspace] { return nothing(set_badge(app, *tray, count, workspace)); };
}

std::optional<Work> take_set_keep_in_background(App& app, const Invoke& call, const WindowPtr&) {
  bool enabled = true;
  if (!take_arg(call, args::get_bool(call.args, call.command, "enabled"), enabled)) return {};
  return [&app, enabled] { return nothing(set_keep_in_background(app, enabled)); };
}

std::optional<Work> take_quick_ask_submit(App& app, const Invoke& call, const WindowPtr& window) {
  auto outbox = take_state<QuickAskOutbox>(app, call, "outbox");
  if (!outbox) return {};
  std::string text;
  if (!take_arg(call, args::get_text(call.args, call.command, "text"), text)) return {};
  return [&app, window, outbox, text] { return nothing(quick_ask::submit(*window, app, *outbox, text)); };
}

std::optional<Work> take_quick_ask_resize(App&, const Invoke& call, const WindowPtr& window) {
  double height = 0;
  if (!take_arg(call, args::get_f64(call.args, call.command, "height"), height)) return {};
  return [window, height] { return nothing(quick_ask::resize(*window, height)); };
}

std::optional<Work> take_quick_ask_hide(App& app, const Invoke&, const WindowPtr&) {
  return [&app]() -> Result<ordered_json> {
    quick_ask::hide(app);
    return ordered_json(nullptr);
  };
}

// Blocks for up to its time-out; answers even a page that a caller check would refuse. The first
// call takes the probe started with the process while it is fresh.
std::optional<Work> take_probe_web_app(App& app, const Invoke&, const WindowPtr&) {
  return [&app]() -> Result<ordered_json> {
    if (auto early = app.state<EarlyProbe>()) {
      if (auto answer = early->take()) return probe::to_json(*answer);
    }
    return probe::to_json(probe::web_app(*app.http_client()));
  };
}

std::optional<Work> take_update_check(App& app, const Invoke&, const WindowPtr&) {
  return [&app]() -> Result<ordered_json> {
    auto status = updates::check_on_request(app);
    if (!status) return status.error();
    return updates::to_json(status.value());
  };
}

// A successful install never answers: the process is replaced.
std::optional<Work> take_update_install(App& app, const Invoke&, const WindowPtr&) {
  return [&app] { return nothing(updates::install(app)); };
}

struct Entry {
  CommandInfo info;
  Take take;
};

using enum Caller;
using enum Runs;

// Exact, case-sensitive names; nothing is trimmed or normalised. The web-app commands come in the
// order of the web app's capability, which is made from this table.
//
// The sign-in commands are queued: the credential store is a desktop service (the Secret Service
// over D-Bus) that may hang, or wait for the user to unlock the keyring, so they stay off the main
// loop; queued, they still act in the order the page called them (a cancel after a begin never
// overtakes it).
constexpr std::array kTable = {
    Entry{{"auth_begin_google", WebApp, Queued}, take_auth_begin<auth::IdentityProvider::Google>},
    Entry{{"auth_begin_apple", WebApp, Queued}, take_auth_begin<auth::IdentityProvider::Apple>},
    Entry{{"auth_cancel", WebApp, Queued}, take_auth_forget<&auth::AuthService::cancel>},
    Entry{{"auth_sign_out", WebApp, Queued}, take_auth_forget<&auth::AuthService::sign_out>},
    Entry{{"auth_take_result", WebApp}, take_auth_take_result},
    Entry{{"quick_ask_take", WebApp}, take_quick_ask_take},
    Entry{{"notify", WebApp}, take_notify},
    Entry{{"open_notification_settings", WebApp}, take_open_notification_settings},
    Entry{{"set_badge", WebApp}, take_set_badge},
    Entry{{"open_external", WebApp}, take_open_external},
    Entry{{"app_info", WebApp}, take_app_info},
    Entry{{"set_keep_in_background", WebApp}, take_set_keep_in_background},
    Entry{{"update_check", WebApp, Task}, take_update_check},
    Entry{{"update_install", WebApp, Task}, take_update_install},
    Entry{{"quick_ask_submit", QuickAsk}, take_quick_ask_submit},
    Entry{{"quick_ask_resize", QuickAsk}, take_quick_ask_resize},
    Entry{{"quick_ask_hide", QuickAsk}, take_quick_ask_hide},
    Entry{{"probe_web_app", Anyone, Task}, take_probe_web_app},
};

// Inputs first (the window, then the rest), then the caller check, then the command; one answer.
void run(App& app, const Entry& entry, const Invoke& call) {
  WindowPtr window;
  if (entry.info.caller != Anyone) {
    window = app.window(call.window_label);
    if (!window) return call.responder.reject(std::string(kWindowUnavailable));
  }
  auto work = entry.take(app, call, window);
  if (!work) return;
  if (window) {
    if (auto allowed = check_caller(entry.info.caller, *window); !allowed) {
      return call.responder.reject(allowed.message());
    }
  }
  auto answer = (*work)();
  if (answer) {
    call.responder.resolve(answer.value());
  } else {
    call.responder.reject(answer.message());
  }
}

const Entry* find(std::string_view name) {
  for (const auto& entry : kTable) {
    if (entry.info.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json to_json(const AppInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["platform"] = info.platform;
  j["keepInBackground"] = info.keep_in_background;
  j["quickAskShortcut"] = info.quick_ask_shortcut ? nlohmann::ordered_json(*info.quick_ask_shortcut) : nullptr;
  return j;
}

std::vector<CommandInfo> table() {
  std::vector<CommandInfo> infos;
  for (const auto& entry : kTable) infos.push_back(entry.info);
  return infos;
}

bool knows(std::string_view name) { return find(name) != nullptr; }

bool invoke(App& app, Invoke& call) {
  const Entry* entry = find(call.command);
  if (!entry) return false;
  // A task holds a copy of the call (copies of a responder share one answer), so the call stays
  // answerable if the task is dropped. The application outlives every task of its runner.
  switch (entry->info.runs) {
    case Inline:
      run(app, *entry, call);
      break;
    case Task:
      (void)app.tasks().spawn([&app, entry, call] { run(app, *entry, call); });
      break;
    case Queued:
      if (auto queue = app.state<CommandQueue>()) {
        (void)queue->spawn([&app, entry, call] { run(app, *entry, call); });
      } else {
        call.responder.reject(args::unmanaged_state_text(call.command, "queue"));
      }
      break;
  }
  return true;
}

}  // namespace vemra::commands
