#pragma once
// Sign-in data in the desktop's credential store, behind a local sign-out guard.
//
// Each item (service, account) has a marker file beside it, storage_root/<service>/<account>,
// whose presence makes the item read as absent. Every write and delete first creates the marker
// and only a confirmed write removes it again, so after any delete, and after a write or delete
// that failed half-way, the item reads as absent even when the credential store refused to change.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "platform/secret_store.hpp"

namespace vemra::auth::credentials {

// Texts the page sees (passed on unchanged by the sign-in service).
inline constexpr std::string_view kGuardUnavailable = "Local credential guard is unavailable";
inline constexpr std::string_view kCheckFailed = "Could not check local sign-out state";
inline constexpr std::string_view kProtectFailed = "Could not protect local sign-out state";
inline constexpr std::string_view kClearFailed = "Could not clear local sign-out state";
inline constexpr std::string_view kStoreUnavailable = "OS credential store is unavailable";
inline constexpr std::string_view kUnreadable = "Stored sign-in data could not be read";
inline constexpr std::string_view kAccessRefused = "Allow Vemra to access its OS credential store, then try again";
inline constexpr std::string_view kCannotPrepare = "Could not prepare protected sign-in data";
inline constexpr std::string_view kTooLarge = "Sign-in credentials exceed the supported secure storage size";
inline constexpr std::string_view kSaveFailed = "Could not save sign-in in the OS credential store";
inline constexpr std::string_view kRemoveFailed = "Could not remove saved sign-in from the OS credential store";

// Longest secret stored, in bytes (the compact JSON of a record).
inline constexpr std::size_t kMaxSecretBytes = 2560;

// A path that is set at most once per process: the first offer stays, later ones change nothing.
class SetOncePath {
 public:
  // True when this offer set the value.
  bool offer(std::filesystem::path value) {
    bool took = false;
    std::call_once(once_, [&] {
      value_ = std::move(value);
      set_.store(true, std::memory_order_release);
      took = true;
    });
    return took;
  }
  // Empty until set.
  [[nodiscard]] std::filesystem::path get() const {
    return set_.load(std::memory_order_acquire) ? value_ : std::filesystem::path{};
  }

 private:
  std::once_flag once_;
  std::atomic<bool> set_{false};
  std::filesystem::path value_;
};

// Folder of the marker files; the setup step offers "<local data>/credential-guards". While it is
// empty every Credentials operation fails with kGuardUnavailable.
inline SetOncePath storage_root;

// The marker files. Folders are created 0700 and markers 0600; folders are never removed.
struct InvalidationGuard {
  // Creates (or truncates) the empty marker and flushes it to disk; kProtectFailed.
  [[nodiscard]] static platform::Result<void> block(const std::filesystem::path& folder, std::string_view account);
  // Removes the marker; a missing one is success; kClearFailed.
  [[nodiscard]] static platform::Result<void> clear(const std::filesystem::path& folder, std::string_view account);
  // Whether the marker exists; kCheckFailed when that cannot be found out.
  [[nodiscard]] static platform::Result<bool> blocked(const std::filesystem::path& folder, std::string_view account);
};

// Where the credential store comes from; asked afresh by every operation.
using SecretStoreSource = std::function<platform::Result<std::shared_ptr<platform::SecretStore>>()>;

// How a record becomes the stored JSON and back. `encode` gives compact JSON, or nothing when the
// record cannot be encoded; `decode` fails on anything that is not a record.
template <class T>
struct JsonCodec {
  std::function<std::optional<std::string>(const T&)> encode;
  std::function<platform::Result<T>(std::string_view)> decode;
};

// A handle on one item of the credential store.
struct Entry {
  std::shared_ptr<platform::SecretStore> store;
  std::string service;
  std::string account;
};

class Credentials {
 public:
  // `root` is the marker folder root; empty means the guard is unavailable.
  Credentials(std::string service, SecretStoreSource store, std::filesystem::path root = storage_root.get())
      : service_(std::move(service)), store_(std::move(store)), root_(std::move(root)) {}

  // The record; nothing when there is no item or its marker is present (the store is then not asked).
  template <class T>
  [[nodiscard]] platform::Result<std::optional<T>> read(std::string_view account, const JsonCodec<T>& codec) const {
    auto bytes = read_secret(account);
    if (!bytes) return bytes.error();
    if (!bytes.value()) return std::optional<T>{};
    auto record = codec.decode(*bytes.value());
    if (!record) return platform::fail(std::string(kUnreadable));
    return std::optional<T>(std::move(record.value()));
  }

  // Creates or replaces the item.
  template <class T>
  [[nodiscard]] platform::Result<void> write(std::string_view account, const T& record, const JsonCodec<T>& codec) const {
    auto json = codec.encode(record);
    if (!json) return platform::fail(std::string(kCannotPrepare));
    return write_secret(account, *json);
  }

  // Deletes the item; a missing item is success. The marker stays in every case.
  [[nodiscard]] platform::Result<void> remove(std::string_view account) const;

  // The item's secret as stored (read steps without decoding), and the write of already encoded JSON.
  [[nodiscard]] platform::Result<std::optional<std::string>> read_secret(std::string_view account) const;
  [[nodiscard]] platform::Result<void> write_secret(std::string_view account, const std::string& json) const;

  // A handle on (service, account), or kStoreUnavailable.
  [[nodiscard]] platform::Result<Entry> entry(std::string_view account) const;

  [[nodiscard]] const std::string& service() const { return service_; }

 private:
  std::string service_;
  SecretStoreSource store_;
  std::filesystem::path root_;
};

}  // namespace vemra::auth::credentials
