#pragma once
// In the interface: App::state<T>() and App::manage() hand the program its managed state.
// Managed state: one object per type, registered once, owned for the rest of the process and
// looked up by type from any thread.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/result.hpp"

namespace platform {

class StateRegistry {
 public:
  // Registers a value of type T. A second registration of the same type is refused.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) return fail("state of this type is already managed");
    return {};
  }

  // nullptr while the type is not registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace platform
