#pragma once
// Generic-password items addressed by service and account.
//
// Every call blocks until the store answers, which may take long: a store behind a desktop service
// can hang, or wait while the user is asked to unlock it. Call it from a worker, never on the main
// thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// What every store answers while it is locked.
inline constexpr std::string_view kSecretStoreLockedText = "The credential store is locked";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt: no such item. A locked or unreachable store is an error, never "missing".
  [[nodiscard]] virtual Result<std::optional<std::string>> read(const std::string& service,
                                                                const std::string& account) = 0;
  // Creates the item or replaces its secret.
  virtual Result<void> write(const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
  // Removing a missing item succeeds.
  virtual Result<void> remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace platform
