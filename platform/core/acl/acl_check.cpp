// The check of every page-bridge call: denials first, then grants.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "acl_internal.hpp"
#include "platform/builtin_origin.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace platform::acl {
namespace {

// The key comes from the page; the refusal goes back to it and may be logged.
constexpr std::size_t kMaxQuotedKey = 200;

// The caller of one check as the matching code sees it: its label, its page URL if that parsed,
// and whether the page is a built-in one.
struct Caller {
  std::string_view label;
  std::optional<url::Url> page;  // nullopt: the URL did not parse; nothing matches
  bool local = false;
};

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const Glob& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

// An entry with a remote pattern matches only non-built-in pages that the pattern accepts, and an
// entry without one matches only built-in pages. The label must then match a window glob or a
// webview glob, so with both lists empty the entry matches nothing.
bool entry_matches(const CompiledEntry& entry, const Caller& caller) {
  if (!caller.page) return false;
  const bool page_ok = entry.remote ? (!caller.local && entry.remote->matches(*caller.page))
                                    : caller.local;
  // One webview per window, labelled like it.
  return page_ok &&
         (any_matches(entry.windows, caller.label) || any_matches(entry.webviews, caller.label));
}

// True when any entry stored under exactly this key matches the caller; a key absent from the
// table matches nothing.
bool table_matches(const Table& table, std::string_view key, const Caller& caller) {
  const auto found = table.find(key);
  if (found == table.end()) return false;
  for (const CompiledEntry& entry : found->second) {
    if (entry_matches(entry, caller)) return true;
  }
  return false;
}

// Copies the entries out without their compiled patterns, so callers hold no reference into the
// locked table.
std::vector<Entry> entries_of(const Table& table, std::string_view key) {
  std::vector<Entry> out;
  if (const auto found = table.find(key); found != table.end()) {
    for (const CompiledEntry& entry : found->second) out.push_back(entry.entry);
  }
  return out;
}

}  // namespace

std::string refusal_text(std::string_view command_key) {
  return "Command " + text::truncate_with_ellipsis(command_key, kMaxQuotedKey) +
         " not allowed by ACL";
}

// Any matching denial refuses the call whatever grants exist; otherwise a matching grant is
// required. A page URL that does not parse matches no entry, so such a call is refused even when
// nothing denies it.
Result<void> Authority::check(std::string_view command_key, std::string_view window_label,
                              std::string_view page_url) const {
  Caller caller;
  caller.label = window_label;
  caller.page = url::parse(page_url);
  // URL parsing and the built-in test run before the lock is taken.
  caller.local = caller.page && platform::is_builtin_page(*caller.page);

  // A shared lock lets checks run alongside each other; they wait only while a merge holds the
  // lock for writing.
  std::shared_lock lock(state_->mutex);
  if (!table_matches(state_->denied, command_key, caller) &&
      table_matches(state_->allowed, command_key, caller)) {
    return {};
  }
  return Error{refusal_text(command_key)};
}

// Counts every key in the allowed table, including any whose entry list is empty, which
// allowed_keys leaves out.
std::size_t Authority::allowed_key_count() const {
  std::shared_lock lock(state_->mutex);
  return state_->allowed.size();
}

std::vector<std::string> Authority::allowed_keys() const {
  std::shared_lock lock(state_->mutex);
  std::vector<std::string> keys;
  keys.reserve(state_->allowed.size());
  for (const auto& [key, entries] : state_->allowed) {
    if (!entries.empty()) keys.push_back(key);
  }
  return keys;
}

std::vector<Entry> Authority::allowed_entries(std::string_view command_key) const {
  std::shared_lock lock(state_->mutex);
  return entries_of(state_->allowed, command_key);
}

std::vector<Entry> Authority::denied_entries(std::string_view command_key) const {
  std::shared_lock lock(state_->mutex);
  return entries_of(state_->denied, command_key);
}

}  // namespace platform::acl
