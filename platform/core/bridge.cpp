#include "platform/bridge.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <utility>

#include "platform/acl.hpp"
#include "platform/args.hpp"
#include "platform/text.hpp"

namespace platform {

namespace {
// A handler that threw: its text may carry secrets, so the page gets only this.
constexpr const char* kFailedText = "The command failed";
}  // namespace

struct Responder::Slot {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(Answer a) {
    if (answered.exchange(true)) return;
    if (sink) sink(std::move(a));
  }

  ~Slot() {
    if (!answered.load()) {
      answered.store(true);
      if (sink) {
        try {
          sink(Answer{false, std::string(kNoAnswerText)});
        } catch (...) {
          // A destructor must not throw; the page then sees its own time-out.
        }
      }
    }
  }
};

Responder::Responder(Sink sink) : slot_(std::make_shared<Slot>()) { slot_->sink = std::move(sink); }

void Responder::resolve(const nlohmann::ordered_json& value) const {
  slot_->answer(Answer{true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

void Responder::resolve_null() const { slot_->answer(Answer{true, "null"}); }

void Responder::reject(std::string message) const { slot_->answer(Answer{false, std::move(message)}); }

bool Responder::answered() const { return slot_->answered.load(); }

bool valid_call_id(double id) {
  constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1
  return id >= 1 && id <= kMaxSafeInteger && std::floor(id) == id;
}

bool valid_event_name(std::string_view event) {
  if (event.empty() || event.size() > 256) return false;
  for (char c : event) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> check_event_name(std::string_view event) {
  // The name comes from the page; its text is quoted at most this long.
  constexpr std::size_t kMaxQuoted = 200;
  if (valid_event_name(event)) return {};
  return fail("invalid event name `" + text::truncate_with_ellipsis(event, kMaxQuoted) + "`");
}

void dispatch(const acl::Authority& authority, const InvokeHandler& program, const InvokeHandler& platform_commands,
              App& app, Invoke& call, std::string_view page_url) {
  if (auto allowed = authority.check(call.command, call.window_label, page_url); !allowed) {
    call.responder.reject(allowed.message());
    return;
  }
  const bool platform_command = acl::is_platform_key(call.command);
  const InvokeHandler& handler = platform_command ? platform_commands : program;
  try {
    if (!handler || !handler(app, call)) call.responder.reject(args::not_found_text(call.command));
  } catch (...) {
    // Whatever went wrong inside, the page gets an answer rather than a hung promise.
    call.responder.reject(kFailedText);
  }
}

}  // namespace platform
