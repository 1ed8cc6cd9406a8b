#pragma once
// The page bridge as the program sees it: one call of a named command with JSON arguments,
// answered exactly once through its responder.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/args.hpp"
#include "platform/result.hpp"

namespace platform {

class App;
namespace acl {
class Authority;
}

// What reaches the page: a JSON result, or an error text that rejects its promise.
struct Answer {
  bool ok = true;
  std::string json;  // ok: the result serialised as JSON; otherwise the error text (plain)
};

// Answers the page exactly once. Copies share one slot: the first answer wins, later ones are
// dropped. A call whose every copy is dropped unanswered is rejected, so no promise hangs.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);

  void resolve(const nlohmann::ordered_json& value) const;
  void resolve_null() const;
  void reject(std::string message) const;
  [[nodiscard]] bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct Invoke {
  std::string command;
  args::CallArgs args;
  std::string window_label;
  Responder responder;
};

// The answer to a call whose window has gone.
inline constexpr std::string_view kWindowUnavailableText = "Window unavailable";
// The answer to a call that ended without one (every responder dropped, or a reply the page's
// script cannot read), so the page never waits forever. The backend hands it to the page bridge
// script as well.
inline constexpr std::string_view kNoAnswerText = "The command ended without an answer";

// A call's id, as the page half of the bridge numbers its calls: a safe integer (at most
// 2^53 - 1) from 1 up. Both halves of the bridge and the backend refuse any other.
[[nodiscard]] bool valid_call_id(double id);

// Event names a page may emit or listen to: 1 to 256 letters, digits, '-', '/', ':' and '_'.
[[nodiscard]] bool valid_event_name(std::string_view event);
// The same rule with the user's text when it fails ("invalid event name `...`", the name quoted
// at most 200 characters long); every backend and the event commands answer with it.
[[nodiscard]] Result<void> check_event_name(std::string_view event);

// Called on the main thread for every permitted call. Returns false only for a name it does
// not know, and then leaves the responder untouched.
using InvokeHandler = std::function<bool(App& app, Invoke& call)>;

// One call from a page, the same way on every backend: the permission check for the calling
// window and the committed page address first; then platform keys ("window.title") go to the
// platform's own handler and every other name to the program's invoke handler. A name neither
// knows is rejected with the not-found text. The call is answered exactly once, also when a
// handler throws.
void dispatch(const acl::Authority& authority, const InvokeHandler& program, const InvokeHandler& platform_commands,
              App& app, Invoke& call, std::string_view page_url);

}  // namespace platform
