#pragma once
// The signals that ask the program to end: SIGTERM (the session manager at logout, systemd),
// SIGHUP (a closed terminal) and SIGINT (Ctrl+C). They are the system's request to quit, the
// Linux form of a desktop asking an application to terminate at logout.
#include <chrono>
#include <functional>

namespace platform::gtk {

// How long after the first quit signal further ones are part of the same request. A logout
// sends two at once (systemd stops a session's scope with SIGTERM and SIGHUP), and a user who
// presses Ctrl+C twice in a row means one quit, not a crash.
inline constexpr std::chrono::seconds kQuitSignalsMerge{3};

// From now on the first of those signals runs `quit` once on the main loop (never inside the
// signal handler). Further ones within kQuitSignalsMerge of it are the same request and do
// nothing more. One that comes later is the way out of an exit that hangs: it ends the process at
// once with status 128 + the signal's number, even while `quit` or a stuck main loop holds things
// up. A signal that was ignored when the process started (nohup, a background job of a shell)
// stays ignored. Call once, on the main thread, before the main loop runs.
void quit_on_signals(std::function<void()> quit);

}  // namespace platform::gtk
