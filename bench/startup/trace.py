"""One start of the application and one of the floor, each step on a timeline, side by side.

Usage: python3 bench/startup/trace.py [--settle SECONDS]
Needs the test build (its programs write the marks of internal/trace.hpp to the file named by
VEMRA_TRACE). Starts its own virtual display and the same server as run.py.

Times are ms after the moment just before the process was started. The sources of the marks:
- the program's own marks (backend started, GTK initialised, windows, loads, bridge calls, each
  HTTP request of the program with where its time went);
- the server: when the probe (HEAD /login) and the web app (GET /) reached it;
- the screen: when the window was mapped and the loader's icon and the web app's green were first
  on screen (run.py's pixel polling);
- the web app's own navigation and paint timing (performance entries, sent with its hello);
- /proc: when each child process (the WebKit network and web processes) was started (10 ms grain).
"""
import argparse
import importlib.util
import os
import sys
import tempfile
import time

from common import HERE, harness, on_virtual_display, process_tree  # sets up the paths first

import x11  # noqa: E402

# bench/startup/run.py by its path: the name "run" is the end-to-end runner's on sys.path.
_spec = importlib.util.spec_from_file_location("startup_run", os.path.join(HERE, "run.py"))
run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(run)

TICKS = os.sysconf("SC_CLK_TCK")
# Navigation timing entries worth a line, in the order a load passes them.
NAVIGATION = ("fetchStart", "connectStart", "secureConnectionStart", "requestStart", "responseStart",
              "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventStart")


def children_started(pid):
    """[(name, monotonic start)] of the processes below pid, from /proc (clock-tick grain)."""
    boot_to_monotonic = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    out = []
    for child in process_tree(pid)[1:]:
        try:
            with open("/proc/%d/stat" % child) as f:
                stat = f.read()
            with open("/proc/%d/comm" % child) as f:
                name = f.read().strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out.append((name, int(fields[19]) / TICKS - boot_to_monotonic))
    return out


def program_marks(path):
    """[(monotonic seconds, text)] from a trace file."""
    marks = []
    try:
        with open(path) as f:
            for line in f:
                stamp, _, text = line.rstrip("\n").partition(" ")
                marks.append((float(stamp) / 1000.0, text))
    except FileNotFoundError:
        pass
    return marks


def timeline(result, trace_path):
    """[(ms after start, what)] of one start, in time order."""
    start = result["start"]
    events = [(t - start, text) for t, text in program_marks(trace_path)]
    events += [(t - start, "%s started" % name) for name, t in result["observed"] or ()]
    for t, method, path in result["requests"]:
        if path in ("/login", "/", "/agent.js"):
            events.append((t - start, "server got %s %s" % (method, path)))
    for colour, what in (("shown", "screen: window viewable"), ("purple", "screen: loader icon"),
                         ("green", "screen: web app green")):
        if colour in result["marks"]:
            events.append((result["marks"][colour], what))
    hello = result["hello"]
    # The page's times are wall-clock based; the start is known on both clocks.
    origin = hello["timeOrigin"] / 1000.0 - result["start_wall"]
    navigation = hello.get("navigation") or {}
    for key in NAVIGATION:
        if navigation.get(key):
            events.append((origin + navigation[key] / 1000.0, "page: %s" % key))
    for name, at in hello.get("paint") or ():
        events.append((origin + at / 1000.0, "page: %s" % name))
    events.append((hello["loadedAt"] / 1000.0 - result["start_wall"], "page: load event (agent)"))
    return sorted(events)


def one(display, web, kind, settle):
    fd, path = tempfile.mkstemp(prefix="vemra-trace-%s-" % kind)
    os.close(fd)
    try:
        result = run.measure(display, web, kind, settle, env={"VEMRA_TRACE": path},
                             observe=lambda proc: children_started(proc.pid))
        return timeline(result, path)
    finally:
        os.remove(path)


def side_by_side(app, floor):
    """Rows (what, app ms, floor ms): the application's order, with each floor-only step placed
    after the last row that is earlier than it."""
    floor_at = {}
    for t, what in floor:
        floor_at.setdefault(what, t)
    rows = [[what, t, floor_at.pop(what, None)] for t, what in app]
    for what, t in sorted(floor_at.items(), key=lambda item: item[1]):
        at = next((i for i, row in enumerate(rows) if row[1] is not None and row[1] > t), len(rows))
        rows.insert(at, [what, None, t])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--settle", type=float, default=0.5)
    args = parser.parse_args()
    web = harness.Site(harness.WEB_HOST, harness.WEB_PORT)
    web.start()
    display = x11.Display()
    try:
        # Unmeasured: the first GTK program on a fresh session bus starts the accessibility bus
        # and waits for it; a user's session has it running already.
        one(display, web, "floor", 0)
        app = one(display, web, "app", args.settle)
        floor = one(display, web, "floor", args.settle)
    finally:
        web.stop()
        display.close()
    ms = lambda t: "" if t is None else "%7.1f" % (t * 1000)  # noqa: E731
    print("%9s %9s  %s" % ("app ms", "floor ms", "step"))
    for what, a, f in side_by_side(app, floor):
        print("%9s %9s  %s" % (ms(a), ms(f), what))


if __name__ == "__main__":
    on_virtual_display(__file__, sys.argv[1:])
    main()
