/*
 * Keeps incoming link batches until a handler is set, then hands them over. deliver runs the
 * current handler on a copy taken under the mutex. set_link_handler re-posts each kept batch
 * through the given poster.
 */
#include "internal/link_inbox.hpp"

#include <utility>

namespace platform {

std::vector<std::vector<std::string>> LinkInbox::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (!handler_) return {};
  // Setting an empty handler keeps earlier batches. A real handler gets every kept batch once, and
  // kept_ is left empty.
  return std::exchange(kept_, {});
}

void LinkInbox::deliver(std::vector<std::string> links) {
  if (links.empty()) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) {
      kept_.push_back(std::move(links));
      return;
    }
    handler = handler_;
  }
  // Outside the lock: the handler may set a new one or take a while.
  handler(std::move(links));
}

void set_link_handler(LinkInbox& inbox, LinkInbox::Handler handler, const PostToMain& post) {
  for (auto& kept : inbox.set_handler(std::move(handler))) {
    // The task captures the inbox by reference, so the inbox must outlive every posted task.
    post([&inbox, kept = std::move(kept)]() mutable { inbox.deliver(std::move(kept)); });
  }
}

}  // namespace platform
