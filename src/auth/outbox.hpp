#pragma once
// The outcome of the latest completed sign-in, kept for a page that was not listening when its
// event went out. Delivered at most once, while younger than 600 s of uptime.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "auth/tokens.hpp"
#include "platform/breakable_mutex.hpp"
#include "platform/clock.hpp"

namespace vemra::auth {

struct AuthOutcome {
  struct Tokens {
    DesktopTokens tokens;
  };
  struct Error {
    std::string message;
  };
  std::variant<Tokens, Error> value;

  static AuthOutcome tokens(DesktopTokens t) { return AuthOutcome{Tokens{std::move(t)}}; }
  static AuthOutcome error(std::string m) { return AuthOutcome{Error{std::move(m)}}; }
};

// {"kind":"tokens","tokens":{…}} or {"kind":"error","message":…}
[[nodiscard]] nlohmann::ordered_json to_json(const AuthOutcome& outcome);

class AuthOutbox {
 public:
  using Slot = std::optional<std::pair<std::chrono::steady_clock::time_point, AuthOutcome>>;

  explicit AuthOutbox(platform::Clocks& clocks = platform::system_clocks()) : clocks_(clocks) {}

  void put(AuthOutcome outcome);
  [[nodiscard]] std::optional<AuthOutcome> take();

  platform::BreakableMutex<Slot>& slot() { return slot_; }

 private:
  platform::Clocks& clocks_;
  platform::BreakableMutex<Slot> slot_;
};

}  // namespace vemra::auth
