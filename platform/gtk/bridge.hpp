#pragma once
// The page bridge of one webview: calls from window.__VEMRA__ reach the message handler in an
// isolated script world, go through platform::dispatch (the permission check, then the
// platform's own commands or the program's invoke handler) and are answered once through the
// script-message reply.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gobject_ptr.hpp"
#include "platform/bridge.hpp"
#include "internal/event_listeners.hpp"

namespace platform::gtk {

struct NativeWindow;

// Names that are random per process: the isolated world, its message handler, the invoke key
// and the two DOM events between the page's world and ours.
struct BridgeNames {
  std::string world;
  std::string handler;
  std::string key;
  std::string request_event;
  std::string response_event;
};

[[nodiscard]] BridgeNames make_bridge_names();

// A content manager with the handler registered in the isolated world and the two halves of
// the bridge script injected at document start into the top frame only.
[[nodiscard]] GObjectPtr<WebKitUserContentManager> make_bridge_content_manager(const BridgeNames& names);

// Texts the page's promise is rejected with.
inline constexpr std::string_view kNavigatedAwayText = "The page navigated away";
// (A window gone: kWindowUnavailableText, as for every backend.)

using ScriptMessageReplyPtr = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

struct PendingCall {
  std::uint64_t page_id = 0;  // the id the page gave the call; echoed in the answer
  GObjectPtr<JSCContext> js;
  ScriptMessageReplyPtr reply;  // released when answered, or unanswered when the page goes
};

// Per-webview state of the bridge; touched on the main thread only.
struct BridgePage {
  std::uint64_t next_serial = 1;
  std::map<std::uint64_t, PendingCall> pending;  // by serial
  // Each handler with the id of the document that registered it; a delivery goes only to that
  // document.
  EventListeners listeners;
  // The id of the document whose call is being dispatched right now; empty outside a call.
  std::string calling_document;

  BridgePage() = default;
  BridgePage(const BridgePage&) = delete;
  BridgePage& operator=(const BridgePage&) = delete;
};

// Connects the handler signal of `window`'s content manager.
void attach_bridge(NativeWindow& window);

// A new document committed: calls still in flight are rejected and its listeners forgotten.
void bridge_page_committed(NativeWindow& window);

// The window is going away: in-flight calls are rejected, listeners dropped.
void bridge_window_destroyed(NativeWindow& window);

// Delivers an event to the listeners registered for its name now; nothing when there are none.
void bridge_emit(NativeWindow& window, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace platform::gtk
