/*
 * Records which handler numbers listen to which event, each with the document string it was added
 * with; add and remove edit the table, and the queries return copies built from it.
 */
#include "internal/event_listeners.hpp"

#include <utility>

namespace platform {

void EventListeners::add(std::string_view event, std::uint32_t handler, std::string document) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(event), std::map<std::uint32_t, std::string>{}).first;
  // A handler added twice under one event keeps one entry, with the later document.
  it->second[handler] = std::move(document);
}

void EventListeners::remove(std::string_view event, std::uint32_t handler) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  // An event nobody listens to is not kept, so the table never grows from names alone.
  if (it->second.empty()) listeners_.erase(it);
}

void EventListeners::clear() { listeners_.clear(); }

std::map<std::uint32_t, std::string> EventListeners::handlers(std::string_view event) const {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  return it->second;
}

std::set<std::string> EventListeners::documents(std::string_view event) const {
  std::set<std::string> documents;
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return documents;
  // Two handlers from one document yield that document once.
  for (const auto& [handler, document] : it->second) documents.insert(document);
  return documents;
}

std::map<std::string, std::set<std::uint32_t>> EventListeners::by_event() const {
  std::map<std::string, std::set<std::uint32_t>> all;
  // Every kept event has at least one handler, so no event maps to an empty set.
  for (const auto& [event, handlers] : listeners_) {
    for (const auto& [handler, document] : handlers) all[event].insert(handler);
  }
  return all;
}

}  // namespace platform
