#pragma once
// The Secret Service store of this backend, shared by the whole process.
#include <memory>

#include "platform/secret_store.hpp"

namespace platform::gtk {

[[nodiscard]] std::shared_ptr<SecretStore> secret_service_store();

}  // namespace platform::gtk
