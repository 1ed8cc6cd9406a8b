// The two commands small enough to need nothing else: taking the waiting question and the waiting
// sign-in outcome.
#include "auth/outbox.hpp"
#include "commands.hpp"
#include "quick_ask.hpp"

namespace vemra::commands {

std::optional<std::string> quick_ask_take(QuickAskOutbox& outbox) { return outbox.take(); }

std::optional<auth::AuthOutcome> auth_take_result(auth::AuthOutbox& outbox) { return outbox.take(); }

}  // namespace vemra::commands
