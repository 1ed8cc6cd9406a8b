#include "commands.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "auth/outbox.hpp"
#include "auth/service.hpp"
#include "platform/args.hpp"
#include "platform/curl_http.hpp"
#include "platform/runtime.hpp"
#include "quick_ask.hpp"
#include "tray.hpp"
#include "updates.hpp"

namespace vemra::commands {

namespace {

using platform::App;
using platform::Invoke;
using platform::Result;
namespace args = platform::args;

// Answers the page with a command's result; a failure travels as its text.
void answer(const Invoke& call, const Result<void>& result) {
  if (result) {
    call.responder.resolve_null();
  } else {
    call.responder.reject(result.message());
  }
}

// The inputs of an inline command are taken in order; the first that cannot be taken answers.
std::shared_ptr<platform::Window> take_window(App& app, const Invoke& call) {
  auto window = app.window(call.window_label);
  if (!window) call.responder.reject(kWindowUnavailable);
  return window;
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

void run_notify(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  std::string title, body;
  if (!take_arg(call, args::get_text(call.args, call.command, "title"), title)) return;
  if (!take_arg(call, args::get_text(call.args, call.command, "body"), body)) return;
  answer(call, notify(*window, app, title, body));
}

void run_app_info(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto info = app_info(*window, app);
  if (info) {
    call.responder.resolve(to_json(info.value()));
  } else {
    call.responder.reject(info.message());
  }
}

void run_quick_ask_take(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto outbox = take_state<QuickAskOutbox>(app, call, "outbox");
  if (!outbox) return;
  auto text = quick_ask_take(*window, *outbox);
  if (!text) {
    call.responder.reject(text.message());
  } else if (!text.value()) {
    call.responder.resolve_null();
  } else {
    call.responder.resolve(*text.value());
  }
}

void run_auth_take_result(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto outbox = take_state<auth::AuthOutbox>(app, call, "outbox");
  if (!outbox) return;
  auto result = auth_take_result(*window, *outbox);
  if (!result) {
    call.responder.reject(result.message());
  } else if (!result.value()) {
    call.responder.resolve_null();
  } else {
    call.responder.resolve(auth::to_json(*result.value()));
  }
}

// The sign-in commands run inline: begin blocks until the browser has been asked to open.
template <Result<void> (*Begin)(platform::Window&, App&, auth::AuthService&)>
void run_auth_begin(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto service = take_state<auth::AuthService>(app, call, "auth");
  if (!service) return;
  answer(call, Begin(*window, app, *service));
}

template <Result<void> (*Forget)(platform::Window&, auth::AuthService&)>
void run_auth_forget(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto service = take_state<auth::AuthService>(app, call, "auth");
  if (!service) return;
  answer(call, Forget(*window, *service));
}

void run_open_external(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  std::string url;
  if (!take_arg(call, args::get_text(call.args, call.command, "url"), url)) return;
  answer(call, open_external(*window, app, url));
}

void run_open_notification_settings(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  answer(call, open_notification_settings(*window, app));
}

void run_set_badge(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto tray = take_state<Tray>(app, call, "tray");
  if (!tray) return;
  std::uint32_t count = 0;
  if (!take_arg(call, args::get_u32(call.args, call.command, "count"), count)) return;
  std::optional<std::string> workspace;
  if (!take_arg(call, args::get_optional_text(call.args, call.command, "workspace"), workspace)) return;
  answer(call, set_badge(*window, app, *tray, count, workspace));
}

void run_set_keep_in_background(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  bool enabled = true;
  if (!take_arg(call, args::get_bool(call.args, call.command, "enabled"), enabled)) return;
  answer(call, set_keep_in_background(*window, app, enabled));
}

void run_quick_ask_submit(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  auto outbox = take_state<QuickAskOutbox>(app, call, "outbox");
  if (!outbox) return;
  std::string text;
  if (!take_arg(call, args::get_text(call.args, call.command, "text"), text)) return;
  answer(call, quick_ask_submit(*window, app, *outbox, text));
}

void run_quick_ask_resize(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  double height = 0;
  if (!take_arg(call, args::get_f64(call.args, call.command, "height"), height)) return;
  answer(call, quick_ask_resize(*window, height));
}

void run_quick_ask_hide(App& app, Invoke& call) {
  auto window = take_window(app, call);
  if (!window) return;
  answer(call, quick_ask_hide(*window, app));
}

// Answered from a worker: the probe blocks for up to its time-out. The task holds a copy of the
// responder (copies share one answer), so the call stays answerable if the task is dropped.
void run_probe_web_app(App&, Invoke& call) {
  platform::runtime().spawn([responder = call.responder] {
    auto client = platform::make_curl_client();
    responder.resolve(to_json(probe_web_app(*client)));
  });
}

// The update commands take their window on the worker; its address is read through the main
// thread. A successful install never answers: the process is replaced.
void run_update_check(App& app, Invoke& call) {
  (void)platform::runtime().spawn([&app, label = call.window_label, responder = call.responder] {
    auto window = app.window(label);
    if (!window) return responder.reject(kWindowUnavailable);
    auto status = update_check(app, *window);
    if (status) {
      responder.resolve(updates::to_json(status.value()));
    } else {
      responder.reject(status.message());
    }
  });
}

void run_update_install(App& app, Invoke& call) {
  (void)platform::runtime().spawn([&app, label = call.window_label, responder = call.responder] {
    auto window = app.window(label);
    if (!window) return responder.reject(kWindowUnavailable);
    auto installed = update_install(app, *window);
    if (!installed) responder.reject(installed.message());
  });
}

struct Entry {
  std::string_view name;
  void (*run)(App&, Invoke&);
};

// Exact, case-sensitive names; nothing is trimmed or normalised.
constexpr std::array kTable = {
    Entry{"notify", run_notify},
    Entry{"app_info", run_app_info},
    Entry{"auth_begin_google", run_auth_begin<auth_begin_google>},
    Entry{"auth_begin_apple", run_auth_begin<auth_begin_apple>},
    Entry{"auth_cancel", run_auth_forget<auth_cancel>},
    Entry{"auth_sign_out", run_auth_forget<auth_sign_out>},
    Entry{"auth_take_result", run_auth_take_result},
    Entry{"open_external", run_open_external},
    Entry{"open_notification_settings", run_open_notification_settings},
    Entry{"set_badge", run_set_badge},
    Entry{"set_keep_in_background", run_set_keep_in_background},
    Entry{"quick_ask_take", run_quick_ask_take},
    Entry{"quick_ask_submit", run_quick_ask_submit},
    Entry{"quick_ask_resize", run_quick_ask_resize},
    Entry{"quick_ask_hide", run_quick_ask_hide},
    Entry{"probe_web_app", run_probe_web_app},
    Entry{"update_check", run_update_check},
    Entry{"update_install", run_update_install},
};

}  // namespace

nlohmann::ordered_json to_json(const AppInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["platform"] = info.platform;
  j["keepInBackground"] = info.keep_in_background;
  j["quickAskShortcut"] = info.quick_ask_shortcut ? nlohmann::ordered_json(*info.quick_ask_shortcut) : nullptr;
  return j;
}

bool knows(std::string_view name) {
  for (const auto& entry : kTable) {
    if (entry.name == name) return true;
  }
  return false;
}

bool invoke(App& app, Invoke& call) {
  for (const auto& entry : kTable) {
    if (entry.name == call.command) {
      entry.run(app, call);
      return true;
    }
  }
  return false;
}

}  // namespace vemra::commands
