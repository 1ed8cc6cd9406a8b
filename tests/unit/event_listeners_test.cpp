// The listener table both backends keep for a window's page.
#include "internal/event_listeners.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::EventListeners;
using Handlers = std::map<std::uint32_t, std::string>;

// Each case applies add, remove and clear calls to a new table and then checks three views: the
// handlers of event "a" keyed by id with their document, the set of documents with a handler for
// "a", and every event mapped to its handler ids.
TEST(EventListeners, WhoListensAfterEachStep) {
  struct Case {
    const char* name;
    std::function<void(EventListeners&)> steps;
    Handlers handlers_of_a;                  // for event "a"
    std::set<std::string> documents_of_a;
    std::map<std::string, std::set<std::uint32_t>> by_event;
  };
  const std::vector<Case> cases = {
      {"none", [](EventListeners&) {}, {}, {}, {}},
      {"one", [](EventListeners& l) { l.add("a", 1, "d1"); }, {{1, "d1"}}, {"d1"}, {{"a", {1}}}},
      {"two documents",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         l.add("a", 2, "d2");
         l.add("a", 3, "d1");
       },
       {{1, "d1"}, {2, "d2"}, {3, "d1"}},
       {"d1", "d2"},
       {{"a", {1, 2, 3}}}},
      {"re-registered by another document",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         // Adding the same id for the same event again replaces its document instead of adding a
         // second entry, so d1 no longer listens for "a".
         l.add("a", 1, "d2");
       },
       {{1, "d2"}},
       {"d2"},
       {{"a", {1}}}},
      {"other event untouched",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         l.add("b", 1, "d1");
         // Removing id 1 from "b" leaves id 1 under "a", because ids are kept per event.
         l.remove("b", 1);
       },
       {{1, "d1"}},
       {"d1"},
       {{"a", {1}}}},
      {"last handler removed drops the name",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         l.add("a", 2, "d1");
         l.remove("a", 1);
         // Once "a" has no handlers left, it disappears from by_event instead of staying as an
         // empty set.
         l.remove("a", 2);
       },
       {},
       {},
       {}},
      {"unknown removals are no error",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         // An unknown id or an unknown event leaves the table unchanged and raises nothing.
         l.remove("a", 7);
         l.remove("zzz", 1);
       },
       {{1, "d1"}},
       {"d1"},
       {{"a", {1}}}},
      {"cleared for a new document",
       [](EventListeners& l) {
         l.add("a", 1, "d1");
         l.add("b", 2, "d1");
         l.clear();
       },
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case, so no state carries over between cases.
    EventListeners listeners;
    c.steps(listeners);
    EXPECT_EQ(listeners.handlers("a"), c.handlers_of_a);
    EXPECT_EQ(listeners.documents("a"), c.documents_of_a);
    EXPECT_EQ(listeners.by_event(), c.by_event);
  }
}

}  // namespace
