"""A second launch while the application runs: how long the new process takes to hand its
arguments over and end, and how long until the hidden main window is on screen again.

Usage: python3 bench/second_launch/run.py [--runs N]
Needs the test build (cmake --build --preset test). Starts its own virtual display.

The application is started once and its web app loaded; then, N times: the main window is closed
(kept in the background, as by default), and the program is started again with a link, as the
desktop starts it. Times are from the moment just before the second process starts. The target
is that the second process ends within 1 s.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

from common import harness, median, on_virtual_display  # noqa: E402

import x11  # noqa: E402  (tests/e2e, on the path through common)

TARGET_S = 1.0
LINK = "vemra-desktop://open/ignored"


def main_window(display, pid):
    windows = harness.wait_for(lambda: [w for w in display.windows_of(pid, harness.MAIN_TITLE)
                                        if display.is_viewable(w)], harness.START_TIMEOUT, what="the main window")
    return windows[0]


def one_launch(display, sandbox, main, name):
    """(seconds until the second process ended, seconds until main was shown again)."""
    display.send_delete(main)
    harness.wait_for(lambda: not display.is_viewable(main), harness.STEP_TIMEOUT, what="main to be hidden")
    second = harness.AppProcess(sandbox, name=name, argv=[LINK])
    try:
        status = second.wait(timeout=harness.STEP_TIMEOUT)
        ended = time.monotonic() - second.started_monotonic
        if status != 0:
            raise RuntimeError("the second launch ended with status %d:\n%s" % (status, second.log()))
        harness.wait_for(lambda: display.is_viewable(main), harness.STEP_TIMEOUT, interval=0.002,
                         what="main to be shown again")
        shown = time.monotonic() - second.started_monotonic
    finally:
        second.stop()
    return ended, shown


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    if not os.access(harness.APP, os.X_OK):
        sys.exit("not built: %s (cmake --build --preset test)" % harness.APP)

    web = harness.Site(harness.WEB_HOST, harness.WEB_PORT)
    web.start()
    sandbox = harness.Sandbox()
    display = x11.Display()
    app = harness.AppProcess(sandbox)
    try:
        web.wait_hello(timeout=harness.START_TIMEOUT)
        main = main_window(display, app.pid)
        ended, shown = [], []
        for n in range(args.runs):
            e, s = one_launch(display, sandbox, main, "second-%d" % n)
            ended.append(e * 1000)
            shown.append(s * 1000)
            print("run %2d: ended %7.1f ms  main shown %7.1f ms" % (n + 1, ended[-1], shown[-1]), flush=True)
        if not app.alive():
            sys.exit("the running application ended during the runs:\n" + app.log())
        print("\n%d second launches, medians: ended %.1f ms, main shown %.1f ms; slowest end %.1f ms"
              % (args.runs, median(ended), median(shown), max(ended)))
        print("target: every second launch ends within %.1f s: %s"
              % (TARGET_S, "met" if max(ended) < TARGET_S * 1000 else "NOT met"))
    finally:
        app.stop()
        display.close()
        web.stop()
        sandbox.remove()


if __name__ == "__main__":
    on_virtual_display(__file__, sys.argv[1:])
    main()
