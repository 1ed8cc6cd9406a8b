#include "bridge.hpp"

#include <optional>
#include <set>
#include <utility>

#include "bridge_script.hpp"
#include "gtk_app.hpp"
#include "internal/guard.hpp"
#include "main_loop.hpp"
#include "native_window.hpp"
#include "platform/acl.hpp"
#include "platform/args.hpp"
#include "platform/bridge.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "internal/platform_commands.hpp"
#include "internal/trace.hpp"

namespace platform::gtk {

namespace {

// Name of the delivery function in the isolated world (not reachable from the page).
constexpr std::string_view kDeliverName = "__vemraDeliver";
constexpr std::string_view kBadCallText = "The bridge call is malformed";
// A call's JSON text is capped; nothing the program takes comes near it.
constexpr std::size_t kMaxCallBytes = 16u << 20;

std::string random_hex(std::size_t bytes) {
  const std::string raw = crypto::random_bytes(bytes);
  return crypto::to_hex({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string user_script(std::string_view install, const nlohmann::ordered_json& names) {
  // The names are our own random tokens; JSON text is a valid JavaScript expression.
  std::string source = "(function () {\n";
  source.append(bridge_script());
  source.append("\n").append(install).append("(window, ").append(json::dump_compact(names)).append(");\n})();\n");
  return source;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// The id the isolated half gave its document: 32 lowercase hex digits.
std::optional<std::string> document_id(JSCValue* object) {
  auto id = string_property(object, "doc");
  if (!id || id->size() != 32) return std::nullopt;
  for (char c : *id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

// The page's own id of the call.
std::optional<std::uint64_t> call_id(JSCValue* object) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, "id"));
  if (!value || !jsc_value_is_number(value.get())) return std::nullopt;
  const double id = jsc_value_to_double(value.get());
  if (!valid_call_id(id)) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

std::string answer_text(std::uint64_t page_id, const Answer& answer) {
  std::string text = "{\"id\":" + std::to_string(page_id);
  if (answer.ok) {
    // answer.json is JSON text written by the responder; it is embedded as a value.
    text += ",\"ok\":true,\"value\":" + (answer.json.empty() ? std::string("null") : answer.json) + "}";
  } else {
    text += ",\"ok\":false,\"error\":" + json::dump_compact(json::Json(answer.json)) + "}";
  }
  return text;
}

void send_reply(PendingCall& call, const Answer& answer) {
  if (tracing()) trace("bridge answer " + std::to_string(call.page_id));
  const std::string text = answer_text(call.page_id, answer);
  GObjectPtr<JSCValue> value(jsc_value_new_string(call.js.get(), text.c_str()));
  webkit_script_message_reply_return_value(call.reply.get(), value.get());
  call.reply.reset();
}

void finish_call(NativeWindow& window, std::uint64_t serial, const Answer& answer) {
  auto it = window.bridge.pending.find(serial);
  if (it == window.bridge.pending.end()) return;  // the page went away meanwhile
  PendingCall call = std::move(it->second);
  window.bridge.pending.erase(it);
  send_reply(call, answer);
}

void reject_all(NativeWindow& window, std::string_view text) {
  auto pending = std::exchange(window.bridge.pending, {});
  for (auto& [serial, call] : pending) send_reply(call, Answer{false, std::string(text)});
}

// Answers are posted to the main loop from whichever thread the program answers on.
Responder make_responder(NativeWindow& window, std::uint64_t serial) {
  std::weak_ptr<NativeWindow> weak = window.weak_from_this();
  return Responder([weak, serial](Answer answer) {
    post([weak, serial, answer = std::move(answer)] {
      if (auto window = weak.lock()) finish_call(*window, serial, answer);
    });
  });
}

void dispatch_call(NativeWindow& window, std::string command, json::Json call_args, const Responder& responder) {
  const std::string url = window.committed_url();
  if (url.empty()) return responder.reject(std::string(kWindowUnavailableText));

  const auto& authority = window.app.context().authority;
  if (!authority) return responder.reject(acl::refusal_text(command));
  Invoke invoke{std::move(command), args::CallArgs{std::move(call_args)}, window.config.label, responder};
  // The same rule as every backend: the permission check, then the platform's own commands or
  // the program's handler, each call answered once.
  dispatch(*authority, window.app.handlers().invoke, platform_commands::invoke, window.app, invoke, url);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  return guarded("the page bridge", FALSE, [&]() -> gboolean {
    if (window.destroyed || !jsc_value_is_object(message)) return FALSE;
    auto key = string_property(message, "key");
    // A call without our key is dropped unanswered.
    if (!key || !same_secret(*key, window.app.bridge_names().key)) return FALSE;
    auto page_id = call_id(message);
    auto document = document_id(message);
    if (!page_id || !document) return FALSE;

    const std::uint64_t serial = window.bridge.next_serial++;
    window.bridge.pending.emplace(
        serial, PendingCall{*page_id, retain(jsc_value_get_context(message)),
                            ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply))});
    Responder responder = make_responder(window, serial);

    auto text = string_property(message, "call");
    auto parsed = text ? json::parse_strict(*text, json::ParseLimits{.max_depth = 64, .max_bytes = kMaxCallBytes})
                       : Result<json::Json>(fail(std::string(kBadCallText)));
    if (!parsed || !parsed->is_object()) {
      responder.reject(std::string(kBadCallText));
      return TRUE;
    }
    auto command = json::get_string(*parsed, "cmd");
    if (!command) {
      responder.reject(std::string(kBadCallText));
      return TRUE;
    }
    if (tracing()) trace("bridge call " + std::to_string(*page_id) + " " + *command + " from " + window.config.label);
    json::Json call_args = json::Json::object();
    if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) call_args = std::move(*it);
    // Platform commands run inline, so a listener registered by this call is tied to this document.
    window.bridge.calling_document = std::move(*document);
    struct ForgetCaller {
      BridgePage& bridge;
      ~ForgetCaller() { bridge.calling_document.clear(); }
    } forget{window.bridge};
    dispatch_call(window, std::move(*command), std::move(call_args), responder);
    return TRUE;
  });
}

}  // namespace

BridgeNames make_bridge_names() {
  return BridgeNames{
      .world = "vemra-" + random_hex(16),
      .handler = "vemra_" + random_hex(8),
      .key = random_hex(32),
      .request_event = "vemra-call-" + random_hex(8),
      .response_event = "vemra-answer-" + random_hex(8),
  };
}

GObjectPtr<WebKitUserContentManager> make_bridge_content_manager(const BridgeNames& names) {
  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), names.handler.c_str(),
                                                                         names.world.c_str());
  nlohmann::ordered_json isolated_names = {{"request", names.request_event},
                                           {"response", names.response_event},
                                           {"handler", names.handler},
                                           {"key", names.key},
                                           {"deliver", kDeliverName},
                                           {"noAnswer", kNoAnswerText}};
  nlohmann::ordered_json page_names = {
      {"request", names.request_event}, {"response", names.response_event}, {"noAnswer", kNoAnswerText}};

  const std::string isolated_source = user_script("installIsolated", isolated_names);
  const std::string page_source = user_script("installPage", page_names);
  // The isolated half first: it must be listening before the page half can send.
  using UserScriptPtr = CHandle<WebKitUserScript, webkit_user_script_unref>;
  const UserScriptPtr isolated(webkit_user_script_new_for_world(
      isolated_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      names.world.c_str(), nullptr, nullptr));
  webkit_user_content_manager_add_script(manager.get(), isolated.get());
  const UserScriptPtr page(webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager.get(), page.get());
  return manager;
}

void attach_bridge(NativeWindow& window) {
  const std::string signal = "script-message-with-reply-received::" + window.app.bridge_names().handler;
  window.signals.push_back(connect_signal(window.content.get(), signal.c_str(), &on_script_message, &window));
}

void bridge_page_committed(NativeWindow& window) {
  reject_all(window, kNavigatedAwayText);
  window.bridge.listeners.clear();
}

void bridge_window_destroyed(NativeWindow& window) {
  reject_all(window, kWindowUnavailableText);
  window.bridge.listeners.clear();
}

void bridge_emit(NativeWindow& window, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!window.view) return;
  // Listeners of a document that has gone are forgotten at the commit, but one registered by a
  // call that was still on its way may name it: each document gets its own delivery.
  const std::set<std::string> documents = window.bridge.listeners.documents(event);
  if (documents.empty()) return;
  const std::string payload_text = json::dump_compact(payload);
  const std::string body = std::string(kDeliverName) + "(event, payload, documentFor);";
  for (const auto& document : documents) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
    g_variant_builder_add(&builder, "{sv}", "documentFor", g_variant_new_string(document.c_str()));
    // Arguments travel as values, never as script text; the call runs in our isolated world,
    // whose half drops it unless it is the document named.
    webkit_web_view_call_async_javascript_function(window.view.get(), body.c_str(), -1,
                                                   g_variant_builder_end(&builder),
                                                   window.app.bridge_names().world.c_str(), nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

}  // namespace platform::gtk
