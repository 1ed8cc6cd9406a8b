#pragma once
// The GTK 3 + WebKitGTK 4.1 backend's one entry. No toolkit type appears here: the program's
// start-up code includes this header and links the platform_gtk library.
#include "platform/app.hpp"
#include "platform/context.hpp"

namespace platform::gtk {

// Builds the application and runs its event loop on the calling (main) thread; never returns.
//  - A running instance of the same identifier takes this launch (arguments and working
//    directory): the process ends with status 0 before any window exists.
//  - handlers.menu is called once; an error ends the process with
//    "Could not launch <product name>: <error>" on standard error and status 101.
//  - When the loop is ready: handlers.setup (an error ends the process with "Failed to setup app:
//    error encountered during setup hook: <error>" and status 101), then RunEvent::Ready.
//  - App::exit(status), or the last window destroyed (status 0), saves window state, sends
//    RunEvent::Exit and ends the process with the status. An update's restart goes through the
//    same exit, then the new executable replaces the process.
//  - SIGTERM, SIGINT and SIGHUP are a request to quit: App::exit(0) on the main loop. A second
//    one during that exit ends the process at once with status 128 + the signal's number.
[[noreturn]] void run(AppHandlers handlers, Context context, int argc, char** argv);

// Closes the single-instance socket and removes its file, so that the process started next (an
// updated executable) becomes the first instance. Any thread; idempotent; a no-op before run().
void release_single_instance();

}  // namespace platform::gtk
