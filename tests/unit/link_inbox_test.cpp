// Links that reach the application before and after the program sets its handler.
#include "internal/link_inbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Batches = std::vector<std::vector<std::string>>;

TEST(LinkInbox, KeepsWhatComesBeforeTheHandlerAndPassesTheRest) {
  struct Case {
    const char* name;
    Batches before;           // delivered with no handler set
    Batches after;            // delivered once the handler is set
    Batches kept;             // what set_handler answers
    Batches handled_at_once;  // what reaches the handler through deliver
  };
  const std::vector<Case> cases = {
      {"nothing early", {}, {{"a"}}, {}, {{"a"}}},
      {"kept in order", {{"a"}, {"b", "c"}}, {}, {{"a"}, {"b", "c"}}, {}},
      {"early and late", {{"a"}}, {{"b"}}, {{"a"}}, {{"b"}}},
      {"empty batches are not kept", {{}, {"a"}}, {{}}, {{"a"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LinkInbox inbox;
    for (const auto& batch : c.before) inbox.deliver(batch);
    Batches handled;
    const Batches kept = inbox.set_handler([&](std::vector<std::string> links) { handled.push_back(std::move(links)); });
    EXPECT_EQ(kept, c.kept);
    for (const auto& batch : c.after) inbox.deliver(batch);
    EXPECT_EQ(handled, c.handled_at_once);
  }
}

TEST(LinkInbox, AHandlerSetAgainFindsNothingKeptAndAClearedOneKeepsAgain) {
  platform::LinkInbox inbox;
  inbox.deliver({"a"});
  EXPECT_EQ(inbox.set_handler([](std::vector<std::string>) {}), Batches{{"a"}});
  EXPECT_EQ(inbox.set_handler([](std::vector<std::string>) {}), Batches{});
  EXPECT_EQ(inbox.set_handler(nullptr), Batches{});
  inbox.deliver({"b"});
  EXPECT_EQ(inbox.set_handler([](std::vector<std::string>) {}), Batches{{"b"}});
}

TEST(LinkInbox, EveryLinkArrivesExactlyOnceWhileTheHandlerIsSetFromAnotherThread) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 500;
  platform::LinkInbox inbox;
  std::mutex mutex;
  std::multiset<std::string> seen;
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerSender; ++i) inbox.deliver({std::to_string(t) + "-" + std::to_string(i)});
    });
  }
  go = true;
  const Batches kept = inbox.set_handler([&](std::vector<std::string> links) {
    std::lock_guard lock(mutex);
    seen.insert(links.begin(), links.end());
  });
  for (auto& s : senders) s.join();
  for (const auto& batch : kept) seen.insert(batch.begin(), batch.end());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSenders * kPerSender));
  for (int t = 0; t < kSenders; ++t) {
    for (int i = 0; i < kPerSender; ++i) EXPECT_EQ(seen.count(std::to_string(t) + "-" + std::to_string(i)), 1u);
  }
}

// Both backends hand kept links over this way: nothing reaches the handler while the caller is
// still running, then every kept batch in order, through whatever handler is set by then.
TEST(LinkInbox, KeptBatchesReachTheHandlerThroughTheMainLoopInOrder) {
  platform::LinkInbox inbox;
  std::deque<std::function<void()>> loop;
  const platform::PostToMain post = [&](std::function<void()> fn) { loop.push_back(std::move(fn)); };
  inbox.deliver({"a"});
  inbox.deliver({"b", "c"});

  Batches first;
  platform::set_link_handler(inbox, [&](std::vector<std::string> links) { first.push_back(std::move(links)); }, post);
  EXPECT_TRUE(first.empty()) << "handed over inline";
  ASSERT_EQ(loop.size(), 2u);
  inbox.deliver({"d"});  // a link of a launch after the handler was set: handled at once
  EXPECT_EQ(first, (Batches{{"d"}}));

  // A handler replaced before the loop ran gets what was kept.
  Batches second;
  platform::set_link_handler(inbox, [&](std::vector<std::string> links) { second.push_back(std::move(links)); }, post);
  EXPECT_EQ(loop.size(), 2u) << "nothing new was kept";
  while (!loop.empty()) {
    auto task = std::move(loop.front());
    loop.pop_front();
    task();
  }
  EXPECT_EQ(first, (Batches{{"d"}}));
  EXPECT_EQ(second, (Batches{{"a"}, {"b", "c"}}));
}

}  // namespace
