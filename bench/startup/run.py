"""Start-up time and memory of the application against the floor: a bare WebKitGTK window
(bench_startup_floor) loading the same page from the same loopback server.

Usage: python3 bench/startup/run.py [--runs N] [--settle SECONDS]
Needs the test build (cmake --build --preset test). Starts its own virtual display.

Measured per run, from the moment just before the process is started:
- window shown: the top-level window is mapped;
- probe (application only): the loader's probe (HEAD /login) reaches the server;
- page requested: the web app's page (GET /) reaches the server;
- loader painted (application only): first time the loader's icon is on screen, read from the
  window's pixels (polled every few milliseconds);
- web app loaded: the page's load event (Date.now() in the page, reported to the server);
- web app painted: first time the page's green background is on screen;
- memory: total PSS (smaps_rollup) of the process and its descendants (the WebKit processes),
  SECONDS after the page was painted.
Each run gets a fresh home and XDG folders; the application and the floor take turns.
"""
import argparse
import os
import sys
import time

from common import harness, median, on_virtual_display, tree_memory, BUILD  # sets up the paths first

import x11  # noqa: E402

FLOOR = os.path.join(BUILD, "bench_startup_floor")
POLL = 0.004


def colour_of(pixel):
    r, g, b = pixel
    if b > r + 30 and b > g + 30:
        return "purple"  # the loader's icon, also while it pulses
    if g > r + 40 and g > b + 20:
        return "green"  # the test web app's background
    return None


def seen_colours(display, window):
    """Colours found on three columns through the middle of the window (the icon is 48 px wide)."""
    attrs = display.attributes(window)
    screen = display.attributes(display.root)
    if attrs is None or attrs.map_state != x11.IsViewable:
        return set()
    _, wy = display.root_position(window)
    height = min(attrs.height, screen.height - wy)
    found = set()
    for dx in (-18, 0, 18):
        rows = display.pixels(window, attrs.width // 2 + dx, 0, 1, height) or []
        for row in rows:
            colour = colour_of(row[0:3])
            if colour:
                found.add(colour)
    return found


def measure(display, web, kind, settle, env=None, observe=None):
    """One start of the application (kind "app") or the floor. env: variables added to its
    environment; observe(proc): called once the page is painted, its value kept as "observed"."""
    sandbox = harness.Sandbox()
    after = len(web.hellos())
    try:
        if kind == "app":
            argv, executable, title = (), harness.APP, harness.MAIN_TITLE
        else:
            argv, executable, title = (web.origin + "/", os.path.join(harness.CA_DIR, "server.crt")), FLOOR, "Floor"
        proc = harness.AppProcess(sandbox, name=kind, argv=argv, executable=executable, env=env)
        start, start_wall = proc.started_monotonic, proc.started
        try:
            marks = {}
            window = None
            deadline = start + 60
            while "green" not in marks and time.monotonic() < deadline:
                if window is None:
                    windows = [w for w in display.windows_of(proc.pid, title) if display.is_viewable(w)]
                    window = windows[0] if windows else None
                    if window is not None:
                        marks["shown"] = time.monotonic() - start
                if window is not None:
                    now = time.monotonic()
                    for colour in seen_colours(display, window):
                        marks.setdefault(colour, now - start)
                time.sleep(POLL)
            if "green" not in marks:
                raise RuntimeError("%s: the web app was never painted\n%s" % (kind, proc.log()))
            hello = web.wait_hello(timeout=30, after=after)
            seen = [(t, method, path) for t, method, path in web.requests() if t >= start]
            probe = next((t for t, method, path in seen if path == "/login"), None)
            page = next((t for t, method, path in seen if path == "/" and method == "GET"), None)
            observed = observe(proc) if observe else None
            time.sleep(settle)
            memory = tree_memory(proc.pid)
            return {
                "start": start,
                "start_wall": start_wall,
                "marks": marks,
                "requests": seen,
                "hello": hello,
                "observed": observed,
                "shown": marks["shown"],
                "probe": None if probe is None else probe - start,
                "page_requested": page - start,
                "loader_painted": marks.get("purple"),
                "loaded": hello["loadedAt"] / 1000.0 - start_wall,
                "painted": marks["green"],
                "pss_mib": sum(kib for _, _, kib in memory) / 1024.0,
                "processes": [(name, round(kib / 1024.0, 1)) for _, name, kib in memory],
            }
        finally:
            proc.stop()
    finally:
        sandbox.remove()


def ms(value):
    return "-" if value is None else "%.0f ms" % (value * 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0)
    args = parser.parse_args()
    for path in (harness.APP, FLOOR):
        if not os.access(path, os.X_OK):
            sys.exit("not built: %s (cmake --build --preset test)" % path)

    web = harness.Site(harness.WEB_HOST, harness.WEB_PORT)
    web.start()
    display = x11.Display()
    results = {"app": [], "floor": []}
    try:
        for run in range(args.runs):
            for kind in ("app", "floor"):
                r = measure(display, web, kind, args.settle)
                results[kind].append(r)
                print("run %d %-5s shown %5s  loader painted %5s  probe %5s  page requested %5s  loaded %5s  "
                      "painted %5s  PSS %5.1f MiB  %s" % (
                          run + 1, kind, ms(r["shown"]), ms(r["loader_painted"]), ms(r["probe"]),
                          ms(r["page_requested"]), ms(r["loaded"]), ms(r["painted"]), r["pss_mib"],
                          r["processes"]), flush=True)
    finally:
        web.stop()
        display.close()

    def med(kind, key):
        values = [r[key] for r in results[kind] if r[key] is not None]
        return median(values) if values else None

    print("\nmedians of %d runs" % args.runs)
    columns = (("shown", "window shown"), ("loader_painted", "loader painted"), ("probe", "probe"),
               ("page_requested", "page requested"), ("loaded", "web app loaded"), ("painted", "web app painted"))
    print("%-6s" % "" + "".join(" %15s" % title for _, title in columns) + " %12s" % "total PSS")
    for kind in ("app", "floor"):
        print("%-6s" % kind + "".join(" %15s" % ms(med(kind, key)) for key, _ in columns) +
              " %8.1f MiB" % med(kind, "pss_mib"))
    print("ratio app/floor: loaded %.2f, painted %.2f, PSS %.2f" % (
        med("app", "loaded") / med("floor", "loaded"), med("app", "painted") / med("floor", "painted"),
        med("app", "pss_mib") / med("floor", "pss_mib")))
    loader = med("app", "loader_painted")
    if loader is not None:
        print("loader painted / floor's page painted: %.2f" % (loader / med("floor", "painted")))


if __name__ == "__main__":
    on_virtual_display(__file__, sys.argv[1:])
    main()
