#pragma once
// The listeners a window's page has registered: by event name, each handler id with the id of
// the document that registered it. Every backend keeps them in this one table, so listening,
// forgetting and choosing who gets an event follow one rule. Not thread-safe: the owner guards it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class EventListeners {
 public:
  // Registers `handler` for `event`; registering the same handler again moves it to `document`.
  void add(std::string_view event, std::uint32_t handler, std::string document);
  // Forgets one handler; unknown names and handlers are no error.
  void remove(std::string_view event, std::uint32_t handler);
  // A new document, or the window gone: nothing listens any more.
  void clear();

  // The handlers listening to `event` now, by id, each with its document (empty when none).
  [[nodiscard]] std::map<std::uint32_t, std::string> handlers(std::string_view event) const;
  // The documents with at least one handler for `event`: each gets one delivery.
  [[nodiscard]] std::set<std::string> documents(std::string_view event) const;
  // Every event name with its handler ids.
  [[nodiscard]] std::map<std::string, std::set<std::uint32_t>> by_event() const;

 private:
  std::map<std::string, std::map<std::uint32_t, std::string>, std::less<>> listeners_;
};

}  // namespace platform
