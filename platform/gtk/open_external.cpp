// Links and files opened outside the program, in the handler the desktop names for them (the web
// browser for https links).
#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "open_external.hpp"

namespace platform::gtk {

Result<void> open_with_default_handler(const std::string& url) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    return fail(std::string("Could not open the link: ") + error.message());
  }
  return {};
}

}  // namespace platform::gtk
