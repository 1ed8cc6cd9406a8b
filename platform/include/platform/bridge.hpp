#pragma once
// The page bridge as the program sees it: one call of a named command with JSON arguments,
// answered exactly once through its responder.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "platform/args.hpp"

namespace platform {

class App;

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

// Called on the main thread for every permitted call. Returns false only for a name it does
// not know, and then leaves the responder untouched.
using InvokeHandler = std::function<bool(App& app, Invoke& call)>;

}  // namespace platform
