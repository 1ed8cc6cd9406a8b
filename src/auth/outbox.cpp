#include "auth/outbox.hpp"

namespace vemra::auth {

namespace {
constexpr std::chrono::seconds kOutcomeLifetime{600};
}  // namespace

nlohmann::ordered_json to_json(const AuthOutcome& outcome) {
  nlohmann::ordered_json j;
  if (const auto* t = std::get_if<AuthOutcome::Tokens>(&outcome.value)) {
    j["kind"] = "tokens";
    j["tokens"] = to_json(t->tokens);
  } else {
    j["kind"] = "error";
    j["message"] = std::get<AuthOutcome::Error>(outcome.value).message;
  }
  return j;
}

void AuthOutbox::put(AuthOutcome outcome) {
  // The steady clock is CLOCK_MONOTONIC: it never goes back, ignores date changes and stops while
  // the machine sleeps, as the age rule wants.
  auto now = clocks_.monotonic();
  (void)slot_.with([&](Slot& slot) { slot.emplace(now, std::move(outcome)); });
}

std::optional<AuthOutcome> AuthOutbox::take() {
  auto taken = slot_.with([](Slot& slot) {
    Slot out = std::move(slot);
    slot.reset();
    return out;
  });
  if (!taken || !*taken) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(clocks_.monotonic() - (*taken)->first);
  if (age >= kOutcomeLifetime) return std::nullopt;
  return std::move((*taken)->second);
}

}  // namespace vemra::auth
