/*
 * Serves reads, writes and removals from a map keyed by (service, account) under one mutex,
 * counting every call and letting the lock flag or a per-kind error text fail it before the map is
 * touched. Read and removal hooks run between counting and serving with the mutex released, so a
 * hook may call back into the store without deadlocking.
 */
#include "fake_secret_store.hpp"

namespace fake {

// The lock flag outranks a per-kind error: while locked every call fails with kLocked even if no
// error was set; otherwise the kind's own text, or nullopt, decides.
std::optional<std::string> FakeSecretStore::fault(const std::optional<std::string>& specific) const {
  if (locked_) return kLocked;
  return specific;
}

platform::Result<std::optional<std::string>> FakeSecretStore::read(const std::string& service,
                                                                   const std::string& account) {
  // Copied under the lock so that on_read can replace the hook while this one runs; the lock is
  // retaken afterwards, so faults or items a hook changes are what the read sees.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++operations_;
    hook = on_read_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (auto e = fault(read_error_)) return platform::fail(*e);
  auto it = items_.find({service, account});
  // Missing is success with an empty value, not a failure.
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

platform::Result<void> FakeSecretStore::write(const std::string& service, const std::string& account,
                                              const std::string& secret) {
  std::lock_guard lock(mutex_);
  ++operations_;
  if (auto e = fault(write_error_)) return platform::fail(*e);
  items_[{service, account}] = secret;
  return {};
}

platform::Result<void> FakeSecretStore::remove(const std::string& service, const std::string& account) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++operations_;
    hook = on_remove_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (auto e = fault(remove_error_)) return platform::fail(*e);
  // Erasing an absent key still succeeds.
  items_.erase({service, account});
  return {};
}

void FakeSecretStore::set_locked(bool locked) { std::lock_guard l(mutex_); locked_ = locked; }
void FakeSecretStore::fail_reads(std::optional<std::string> e) { std::lock_guard l(mutex_); read_error_ = std::move(e); }
void FakeSecretStore::fail_writes(std::optional<std::string> e) { std::lock_guard l(mutex_); write_error_ = std::move(e); }
void FakeSecretStore::fail_removes(std::optional<std::string> e) { std::lock_guard l(mutex_); remove_error_ = std::move(e); }
void FakeSecretStore::on_read(std::function<void()> hook) { std::lock_guard l(mutex_); on_read_ = std::move(hook); }
void FakeSecretStore::on_remove(std::function<void()> hook) { std::lock_guard l(mutex_); on_remove_ = std::move(hook); }

void FakeSecretStore::put(const std::string& service, const std::string& account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = std::move(secret);
}

std::optional<std::string> FakeSecretStore::item(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeSecretStore::size() const { std::lock_guard l(mutex_); return items_.size(); }
int FakeSecretStore::operations() const { std::lock_guard l(mutex_); return operations_; }

}  // namespace fake
