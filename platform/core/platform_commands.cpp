/*
 * Dispatches named platform commands to the window that sent them. invoke finds the command's row
 * by exact key, looks up the calling window by label, and runs the row's handler. Each handler
 * reads and checks its arguments, calls the window or app, and answers through the call's
 * responder. answer turns a Result into a rejection carrying its message, or into a resolution:
 * null for void, JSON from a converter otherwise. keys exposes the table's keys in table order.
 */
#include "internal/platform_commands.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/app.hpp"
#include "platform/args.hpp"

namespace platform::platform_commands {

namespace {

using json::Json;

void answer(const Invoke& call, const Result<void>& done) {
  // A failed Result rejects with its message. Success resolves with null, since there is no value
  // to return.
  if (!done) return call.responder.reject(done.message());
  call.responder.resolve_null();
}

template <class T, class ToJson>
void answer(const Invoke& call, const Result<T>& value, ToJson to_json) {
  // The converter only runs on success, so it never sees a missing value.
  if (!value) return call.responder.reject(value.message());
  call.responder.resolve(to_json(*value));
}

Json size_json(const PhysicalSize& size) {
  Json j;
  j["width"] = size.width;
  j["height"] = size.height;
  return j;
}

Json position_json(const PhysicalPosition& position) {
  Json j;
  j["x"] = position.x;
  j["y"] = position.y;
  return j;
}

// Wraps a value as JSON unchanged. same<double>, same<bool> and same<std::string> serve as
// converters for plain results.
Json same(const auto& value) { return Json(value); }

// Any theme other than Dark is reported as "light".
const char* theme_name(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

// Needs an "event" text argument that also passes check_event_name. Whichever check fails first
// supplies the error.
Result<std::string> event_name(const Invoke& call) {
  auto event = args::get_text(call.args, call.command, "event");
  if (!event) return event.error();
  if (auto valid = check_event_name(*event); !valid) return valid.error();
  return event;
}

// ------------------------------------------------------------------------------------ events

void run_listen(App&, Window& window, Invoke& call) {
  // On success the call resolves with the handler id it was given.
  auto event = event_name(call);
  if (!event) return call.responder.reject(event.message());
  auto handler = args::get_u32(call.args, call.command, "handler");
  if (!handler) return call.responder.reject(handler.message());
  if (auto done = window.listen(*event, *handler); !done) return call.responder.reject(done.message());
  call.responder.resolve(*handler);
}

void run_unlisten(App&, Window& window, Invoke& call) {
  auto event = event_name(call);
  if (!event) return call.responder.reject(event.message());
  // Unlisten reads its id from "eventId", whereas listen uses "handler".
  auto handler = args::get_u32(call.args, call.command, "eventId");
  if (!handler) return call.responder.reject(handler.message());
  answer(call, window.unlisten(*event, *handler));
}

void run_emit(App& app, Window&, Invoke& call) {
  auto event = event_name(call);
  if (!event) return call.responder.reject(event.message());
  // The payload is read as optional and passed on exactly as read.
  auto payload = args::get_optional_value(call.args, call.command, "payload");
  if (!payload) return call.responder.reject(payload.message());
  // A window that goes away meanwhile simply has no listeners left.
  for (const auto& target : app.windows()) (void)target->emit(*event, *payload);
  call.responder.resolve_null();
}

void run_emit_to(App& app, Window&, Invoke& call) {
  // Arguments are read as target, event, then payload, so the first bad one supplies the
  // rejection.
  auto label = args::get_text(call.args, call.command, "target");
  if (!label) return call.responder.reject(label.message());
  auto event = event_name(call);
  if (!event) return call.responder.reject(event.message());
  auto payload = args::get_optional_value(call.args, call.command, "payload");
  if (!payload) return call.responder.reject(payload.message());
  auto target = app.window(*label);
  if (!target) {
    // An unknown label is reported as an invalid "target" argument, not as a missing window.
    return call.responder.reject(args::invalid_args_text(call.command, "target", "no window has this label"));
  }
  answer(call, target->emit(*event, *payload));
}

// ------------------------------------------------------------------------------------ window

// [r, g, b] or [r, g, b, a], each an integer from 0 to 255, or null.
Result<std::optional<Rgba>> color_arg(const Invoke& call) {
  auto value = args::get_value(call.args, call.command, "color");
  if (!value) return value.error();
  // A null colour yields an empty optional, which goes to set_background_color as is.
  if (value->is_null()) return std::optional<Rgba>{};
  const auto invalid = [&] {
    return fail(args::invalid_args_text(call.command, "color",
                                        "expected [r, g, b] or [r, g, b, a] with each an integer from 0 to 255, "
                                        "or null"));
  };
  if (!value->is_array() || (value->size() != 3 && value->size() != 4)) return invalid();
  // Alpha defaults to 255 when only three channels are given, so [10, 20, 30] becomes {10, 20, 30,
  // 255}.
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Json& channel = (*value)[i];
    // Exact integer types: 1.0 and true are not channel values.
    if (channel.type() == Json::value_t::number_unsigned) {
      // Unsigned values above 255, such as 256, are rejected rather than wrapped.
      if (channel.get<std::uint64_t>() > 255) return invalid();
      channels[i] = static_cast<std::uint8_t>(channel.get<std::uint64_t>());
    } else if (channel.type() == Json::value_t::number_integer) {
      const std::int64_t n = channel.get<std::int64_t>();
      // Signed values are range-checked too, so -1 fails here.
      if (n < 0 || n > 255) return invalid();
      channels[i] = static_cast<std::uint8_t>(n);
    } else {
      return invalid();
    }
  }
  return std::optional<Rgba>{Rgba{channels[0], channels[1], channels[2], channels[3]}};
}

Result<std::optional<Theme>> theme_arg(const Invoke& call) {
  auto value = args::get_value(call.args, call.command, "theme");
  if (!value) return value.error();
  // A null theme yields an empty optional, which goes to set_theme as is.
  if (value->is_null()) return std::optional<Theme>{};
  if (value->is_string()) {
    const auto& name = value->get_ref<const std::string&>();
    if (name == "light") return std::optional<Theme>{Theme::Light};
    if (name == "dark") return std::optional<Theme>{Theme::Dark};
  }
  // Any other string or type reaches this line, including "Dark", since names are matched
  // case-sensitively.
  return fail(args::invalid_args_text(call.command, "theme", "expected \"light\", \"dark\" or null"));
}

void run_set_background_color(App&, Window& window, Invoke& call) {
  auto color = color_arg(call);
  if (!color) return call.responder.reject(color.message());
  answer(call, window.set_background_color(*color));
}

void run_set_theme(App&, Window& window, Invoke& call) {
  auto theme = theme_arg(call);
  if (!theme) return call.responder.reject(theme.message());
  answer(call, window.set_theme(*theme));
}

void run_start_dragging(App&, Window& window, Invoke& call) { answer(call, window.start_dragging()); }
void run_toggle_maximize(App&, Window& window, Invoke& call) { answer(call, window.toggle_maximize()); }
// Sizes answer as {"width", "height"} and positions as {"x", "y"}, using the window's physical
// values.
void run_inner_size(App&, Window& window, Invoke& call) { answer(call, window.inner_size(), size_json); }
void run_outer_size(App&, Window& window, Invoke& call) { answer(call, window.outer_size(), size_json); }
void run_inner_position(App&, Window& window, Invoke& call) {
  answer(call, window.inner_position(), position_json);
}
void run_outer_position(App&, Window& window, Invoke& call) {
  answer(call, window.outer_position(), position_json);
}
void run_scale_factor(App&, Window& window, Invoke& call) {
  answer(call, window.scale_factor(), same<double>);
}
void run_is_focused(App&, Window& window, Invoke& call) { answer(call, window.is_focused(), same<bool>); }
void run_is_visible(App&, Window& window, Invoke& call) { answer(call, window.is_visible(), same<bool>); }
void run_is_maximized(App&, Window& window, Invoke& call) { answer(call, window.is_maximized(), same<bool>); }
void run_is_minimized(App&, Window& window, Invoke& call) { answer(call, window.is_minimized(), same<bool>); }
void run_is_fullscreen(App&, Window& window, Invoke& call) {
  answer(call, window.is_fullscreen(), same<bool>);
}
void run_title(App&, Window& window, Invoke& call) { answer(call, window.title(), same<std::string>); }
void run_theme(App&, Window& window, Invoke& call) {
  // The theme answers as the text "dark" or "light".
  answer(call, window.theme(), [](Theme theme) { return Json(theme_name(theme)); });
}

// Pairs a command key with its handler. All handlers share one signature, so the table holds plain
// function pointers.
struct Row {
  std::string_view key;
  void (*run)(App&, Window&, Invoke&);
};

// Exact, case-sensitive keys.
constexpr std::array kTable = {
    Row{"event.listen", run_listen},
    Row{"event.unlisten", run_unlisten},
    Row{"event.emit", run_emit},
    Row{"event.emit_to", run_emit_to},
    Row{"window.start_dragging", run_start_dragging},
    Row{"window.toggle_maximize", run_toggle_maximize},
    Row{"window.set_background_color", run_set_background_color},
    Row{"window.set_theme", run_set_theme},
    Row{"window.inner_size", run_inner_size},
    Row{"window.outer_size", run_outer_size},
    Row{"window.inner_position", run_inner_position},
    Row{"window.outer_position", run_outer_position},
    Row{"window.scale_factor", run_scale_factor},
    Row{"window.is_focused", run_is_focused},
    Row{"window.is_visible", run_is_visible},
    Row{"window.is_maximized", run_is_maximized},
    Row{"window.is_minimized", run_is_minimized},
    Row{"window.is_fullscreen", run_is_fullscreen},
    Row{"window.title", run_title},
    Row{"window.theme", run_theme},
};

// Built at compile time from kTable, so the list of keys cannot differ from the dispatch table.
constexpr auto kKeys = [] {
  std::array<std::string_view, kTable.size()> keys{};
  for (std::size_t i = 0; i < kTable.size(); ++i) keys[i] = kTable[i].key;
  return keys;
}();

}  // namespace

std::span<const std::string_view> keys() { return kKeys; }

bool invoke(App& app, Invoke& call) {
  for (const Row& row : kTable) {
    // A linear scan in which the first row with an equal key wins.
    if (row.key != call.command) continue;
    // Every command acts on the window that called it.
    auto window = app.window(call.window_label);
    // A missing window still counts as handled: the call is rejected with kWindowUnavailableText
    // and true is returned. An unknown command returns false without touching the responder.
    if (!window) {
      call.responder.reject(std::string(kWindowUnavailableText));
    } else {
      row.run(app, *window, call);
    }
    return true;
  }
  return false;
}

}  // namespace platform::platform_commands
