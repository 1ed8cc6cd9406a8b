#pragma once
// The built-in page origin, served from the app's embedded table.
#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkApp;

// Registers our scheme (secure, CORS-enabled) on the context, served from the app's table.
void register_builtin_scheme(GtkApp& app, WebKitWebContext* context);

}  // namespace platform::gtk
