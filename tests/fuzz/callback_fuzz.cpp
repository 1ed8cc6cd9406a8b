// The sign-in callback link and the stored pending sign-in on arbitrary input. A link gives a code
// only for the sign-in whose state it carries, only while that sign-in is fresh, and only with
// exactly one non-empty "code" and no "error"; every refusal has one of the fixed texts, which
// carry nothing from the link. A pending sign-in that reads back re-serialises to an equal one.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "auth/protocol.hpp"
#include "auth_fuzz.hpp"
#include "platform/url.hpp"

namespace {

using vemra::auth::CallbackError;
using vemra::auth::CallbackResult;
using vemra::auth::PendingLogin;
using vemra::fuzz::require;

constexpr std::uint64_t kNow = 1'700'000'000;

const PendingLogin kLogin{.state = "st-1", .nonce = "no_2", .verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                          .created_at = kNow - 10};

PendingLogin with(std::string state, std::uint64_t created_at) {
  PendingLogin login = kLogin;
  login.state = std::move(state);
  login.created_at = created_at;
  return login;
}

const std::string* code_of(const CallbackResult& result) { return std::get_if<std::string>(&result); }

void check_refusal_text(const CallbackResult& result) {
  const auto* error = std::get_if<CallbackError>(&result);
  if (!error) return;
  static constexpr std::string_view kTexts[] = {
      "Invalid sign-in callback",
      "Unexpected sign-in callback",
      "Duplicate sign-in callback parameter",
      "Sign-in state did not match",
      "Sign-in code was missing",
      "Sign-in expired. Please start again.",
      "Sign-in was cancelled or refused. Please try again.",
  };
  const auto text = error->to_string();
  require(!text.empty(), "a callback refusal has a text");
  require(std::find(std::begin(kTexts), std::end(kTexts), text) != std::end(kTexts),
          "a callback refusal uses one of the fixed texts");
}

// What an accepted link must hold, worked out again from its parsed query.
void check_accepted(std::string_view link, const std::string& code) {
  require(!code.empty(), "an accepted callback has a code");
  const auto url = platform::url::parse(link);
  require(url.has_value(), "an accepted callback is a URL");
  std::multimap<std::string, std::string> params;
  for (auto& [name, value] : platform::url::form_parse(url->query.value_or(""))) params.emplace(name, value);
  for (auto it = params.begin(); it != params.end(); ++it) {
    require(params.count(it->first) == 1, "an accepted callback repeats no parameter");
  }
  const auto state = params.find("state");
  require(state != params.end() && state->second == kLogin.state, "an accepted callback carries our state");
  require(!params.contains("error"), "an accepted callback carries no error");
  const auto found = params.find("code");
  require(found != params.end() && found->second == code, "the code handed out is the link's code");
}

void check_callback(std::string_view link) {
  const auto result = vemra::auth::parse_callback(link, kLogin, kNow);
  check_refusal_text(result);
  if (const auto* code = code_of(result)) check_accepted(link, *code);

  // Another sign-in's state: the same link cannot answer both.
  const auto other = vemra::auth::parse_callback(link, with("st-2", kLogin.created_at), kNow);
  check_refusal_text(other);
  require(!(code_of(result) && code_of(other)), "one link answers at most one state");

  // A stale or future-dated sign-in never gives a code, and age is settled before the query.
  for (const std::uint64_t created_at : {kNow - 600, kNow + 1}) {
    const auto stale = vemra::auth::parse_callback(link, with(kLogin.state, created_at), kNow);
    check_refusal_text(stale);
    const auto* error = std::get_if<CallbackError>(&stale);
    require(error && error->kind() != CallbackError::Kind::Refused, "a stale sign-in gives no code");
    if (error->kind() == CallbackError::Kind::Rejected) {
      require(std::holds_alternative<CallbackError>(result) &&
                  std::get<CallbackError>(result) == *error,
              "a link refused for its shape is refused the same way whatever the age");
    }
  }
}

void check_pending_login(std::string_view json) {
  const auto login = vemra::auth::parse_pending_login(json);
  if (!login) {
    require(!login.message().empty(), "a pending sign-in error has a text");
    return;
  }
  const auto again = vemra::auth::parse_pending_login(vemra::auth::serialize_pending_login(*login));
  require(again && *again == *login, "a pending sign-in re-serialises to an equal one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = vemra::fuzz::text_of(data, size);
  check_callback(input);
  check_pending_login(input);
  return 0;
}
