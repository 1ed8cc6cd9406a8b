/*
 * Keeps secrets in a pluggable store, with marker files under root/service/account as a guard.
 * write_secret and remove first create and fsync the marker. read_secret treats any marked account
 * as having no secret without asking the store. Only a successful store write clears the marker,
 * so an interrupted or failed write leaves the account reading as absent. Store handles come from
 * the store_ factory on each call through entry.
 */
#include "auth/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_name.hpp"
#include "platform/unique_fd.hpp"

namespace vemra::auth::credentials {

namespace {

using platform::Result;
// Account and service names become path components of the markers, so "..", "/" and the like
// would put a marker somewhere else: only plain names are taken.
using platform::is_plain_name;

platform::Error error(std::string_view text) { return platform::fail(std::string(text)); }

// mkdir -p with 0700 for every folder it creates; folders that exist are left as they are.
bool make_folders(const std::filesystem::path& folder) {
  // For an absolute path the first part is "/", which gives EEXIST and passes the directory check.
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return false;
    struct stat st {};
    // stat follows links, so an existing link to a folder is accepted as a folder.
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

Result<void> InvalidationGuard::block(const std::filesystem::path& folder, std::string_view account) {
  if (!is_plain_name(account) || !make_folders(folder)) return error(kProtectFailed);
  const auto marker = folder / std::string(account);
  // The marker's contents are never read, and O_NOFOLLOW refuses a link in the last path
  // component.
  platform::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return error(kProtectFailed);
  int synced;
  // fsync is retried when a signal interrupts it, so the marker is on disk before the store is
  // touched.
  do {
    synced = ::fsync(fd.get());
  } while (synced != 0 && errno == EINTR);
  const bool closed = fd.reset();
  // The marker counts as set only if both the sync and the close succeeded.
  if (synced != 0 || !closed) return error(kProtectFailed);
  return {};
}

Result<void> InvalidationGuard::clear(const std::filesystem::path& folder, std::string_view account) {
  if (!is_plain_name(account)) return error(kClearFailed);
  const auto marker = folder / std::string(account);
  // A missing marker or folder means there is nothing to clear, and that counts as success.
  if (::unlink(marker.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return error(kClearFailed);
}

Result<bool> InvalidationGuard::blocked(const std::filesystem::path& folder, std::string_view account) {
  if (!is_plain_name(account)) return error(kCheckFailed);
  const auto marker = folder / std::string(account);
  struct stat st {};
  // Any entry counts, a dangling link included: presence alone means "treat as absent".
  if (::lstat(marker.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return error(kCheckFailed);
}

Result<Entry> Credentials::entry(std::string_view account) const {
  // The factory may fail or yield an empty store; both give kStoreUnavailable.
  if (service_.empty() || account.empty() || !store_) return error(kStoreUnavailable);
  auto store = store_();
  if (!store || !store.value()) return error(kStoreUnavailable);
  return Entry{std::move(store.value()), service_, std::string(account)};
}

Result<std::optional<std::string>> Credentials::read_secret(std::string_view account) const {
  if (root_.empty()) return error(kGuardUnavailable);
  if (!is_plain_name(service_)) return error(kCheckFailed);
  const auto folder = root_ / service_;
  auto blocked = InvalidationGuard::blocked(folder, account);
  if (!blocked) return blocked.error();
  if (blocked.value()) return std::optional<std::string>{};
  auto item = entry(account);
  if (!item) return item.error();
  auto bytes = item->store->read(item->service, item->account);
  if (!bytes) return error(kAccessRefused);
  return std::move(bytes.value());
}

Result<void> Credentials::write_secret(std::string_view account, const std::string& json) const {
  if (root_.empty()) return error(kGuardUnavailable);
  if (!is_plain_name(service_)) return error(kProtectFailed);
  const auto folder = root_ / service_;
  // Once the marker is set, any later failure here, such as oversized JSON or a store refusal,
  // leaves it in place, so the account reads as absent until a later write succeeds.
  if (auto marked = InvalidationGuard::block(folder, account); !marked) return marked;
  if (json.size() > kMaxSecretBytes) return error(kTooLarge);
  auto item = entry(account);
  if (!item) return item.error();
  if (!item->store->write(item->service, item->account, json)) return error(kSaveFailed);
  return InvalidationGuard::clear(folder, account);
}

Result<void> Credentials::remove(std::string_view account) const {
  if (root_.empty()) return error(kGuardUnavailable);
  if (!is_plain_name(service_)) return error(kProtectFailed);
  // The marker is never cleared here, so a removed account keeps reading as absent even if the
  // store's removal fails.
  if (auto marked = InvalidationGuard::block(root_ / service_, account); !marked) return marked;
  auto item = entry(account);
  if (!item) return item.error();
  if (!item->store->remove(item->service, item->account)) return error(kRemoveFailed);
  return {};
}

}  // namespace vemra::auth::credentials
