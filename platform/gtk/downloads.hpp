#pragma once
// Routes the context's downloads to the on_download handler of the window that started each.
#include <webkit2/webkit2.h>

#include <memory>

namespace platform::gtk {

class GtkApp;

// Connected to the context while it lives; no handler on the context or on a download can run
// once it is gone.
class Downloads {
 public:
  Downloads(GtkApp& app, WebKitWebContext* context);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  struct Impl;
  struct Tracked;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
