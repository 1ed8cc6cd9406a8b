#pragma once
// An in-memory credential store for tests, with the faults a real one shows: a locked store,
// refused writes, failing reads and removals. Counts what reaches it, and lets a test run code at
// the moment a read or removal arrives (to hold it back, or to throw).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace fake {

class FakeSecretStore : public platform::SecretStore {
 public:
  inline static const std::string kLocked{platform::kSecretStoreLockedText};

  platform::Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  platform::Result<void> write(const std::string& service, const std::string& account, const std::string& secret) override;
  platform::Result<void> remove(const std::string& service, const std::string& account) override;

  // --- Test controls ---
  // Every operation fails as a locked store does (never "missing").
  void set_locked(bool locked);
  // The next operations of that kind fail with the text (nullopt: work again).
  void fail_reads(std::optional<std::string> error);
  void fail_writes(std::optional<std::string> error);
  void fail_removes(std::optional<std::string> error);
  // Runs when a read or removal arrives, before it is served, outside the store's lock.
  void on_read(std::function<void()> hook);
  void on_remove(std::function<void()> hook);

  // Direct access, bypassing faults and counters.
  void put(const std::string& service, const std::string& account, std::string secret);
  [[nodiscard]] std::optional<std::string> item(const std::string& service, const std::string& account) const;
  [[nodiscard]] std::size_t size() const;
  // Operations that reached the store, failed ones included.
  [[nodiscard]] int operations() const;

 private:
  using Key = std::pair<std::string, std::string>;
  std::optional<std::string> fault(const std::optional<std::string>& specific) const;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  bool locked_ = false;
  std::optional<std::string> read_error_, write_error_, remove_error_;
  std::function<void()> on_read_, on_remove_;
  int operations_ = 0;
};

}  // namespace fake
