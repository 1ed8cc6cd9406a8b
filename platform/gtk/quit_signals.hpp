#pragma once
// The signals that ask the program to end: SIGTERM (the session manager at logout, systemd),
// SIGHUP (a closed terminal) and SIGINT (Ctrl+C). They are the system's request to quit, the
// Linux form of a desktop asking an application to terminate at logout.
#include <functional>

namespace platform::gtk {

// From now on the first of those signals runs `quit` once on the main loop (never inside the
// signal handler). Any further one, from then on, ends the process at once with status 128 + the
// signal's number, even while `quit` or a stuck main loop holds things up. A signal that was
// ignored when the process started (nohup, a background job of a shell) stays ignored. Call once,
// on the main thread, before the main loop runs.
void quit_on_signals(std::function<void()> quit);

}  // namespace platform::gtk
