#pragma once
// Links of our scheme that reach the running application (a second launch's arguments). They
// may arrive before the program has set its handler (start-up is still under way): they are
// kept, in order, and handed over when it is set, never dropped.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class LinkInbox {
 public:
  using Handler = std::function<void(std::vector<std::string> links)>;

  // Sets (or replaces) the handler and answers the batches kept until now, oldest first; the
  // caller hands them to the handler (each backend on its own thread of choice).
  [[nodiscard]] std::vector<std::vector<std::string>> set_handler(Handler handler);

  // Calls the handler with `links` on the calling thread, or keeps them while there is none.
  void deliver(std::vector<std::string> links);

 private:
  std::mutex mutex_;
  Handler handler_;
  std::vector<std::vector<std::string>> kept_;
};

// What every backend does when the program sets its link handler: the batches kept until now go
// to it through `post` (the backend's main loop), oldest first, so that the caller (the setup
// step) finishes before any of them arrives.
using PostToMain = std::function<void(std::function<void()> fn)>;
void set_link_handler(LinkInbox& inbox, LinkInbox::Handler handler, const PostToMain& post);

}  // namespace platform
