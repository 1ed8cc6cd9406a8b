"""Round trips through the page bridge: sequential app_info calls from the web app's page.

Usage: python3 bench/bridge/run.py [--calls N] [--rounds R]
Needs the test build (cmake --build --preset test). Starts its own virtual display.

The page is served cross-origin isolated (COOP same-origin + COEP require-corp): WebKit then
gives performance.now() a 20 µs grain instead of 1 ms, fine enough to time each call. Each round
warms up with 50 calls, then times N calls one after the other; printed are the median, 90th and
99th percentiles and the mean per call, per round and over all rounds. The target is a median
under 1 ms.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

from common import harness, median, on_virtual_display  # noqa: E402

ROUND = """
const calls = %d;
for (let i = 0; i < 50; i++) await window.__VEMRA__.invoke("app_info");
const times = new Array(calls);
const begin = performance.now();
for (let i = 0; i < calls; i++) {
  const t = performance.now();
  const info = await window.__VEMRA__.invoke("app_info");
  times[i] = performance.now() - t;
  if (info.version !== "1.0.0") throw new Error("unexpected answer " + JSON.stringify(info));
}
return { times, total: performance.now() - begin, isolated: crossOriginIsolated };
"""


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))]


def describe(times):
    return "median %.3f ms  p90 %.3f ms  p99 %.3f ms  mean %.3f ms  max %.2f ms" % (
        median(times), percentile(times, 90), percentile(times, 99), sum(times) / len(times), max(times))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.access(harness.APP, os.X_OK):
        sys.exit("not built: %s (cmake --build --preset test)" % harness.APP)

    web = harness.Site(harness.WEB_HOST, harness.WEB_PORT)
    web.extra_headers = [("Cross-Origin-Opener-Policy", "same-origin"),
                         ("Cross-Origin-Embedder-Policy", "require-corp")]
    web.start()
    sandbox = harness.Sandbox()
    app = harness.AppProcess(sandbox)
    try:
        web.wait_hello(timeout=60)
        every = []
        for r in range(args.rounds):
            outcome = web.value(ROUND % args.calls, timeout=300)
            if not outcome["isolated"]:
                print("warning: the page is not cross-origin isolated; times have a 1 ms grain")
            every.extend(outcome["times"])
            print("round %d: %d calls  %s" % (r + 1, args.calls, describe(outcome["times"])), flush=True)
        print("\nall %d calls: %s" % (len(every), describe(every)))
        print("target: median under 1 ms: %s" % ("met" if median(every) < 1.0 else "NOT met"))
    finally:
        app.stop()
        web.stop()
        sandbox.remove()


if __name__ == "__main__":
    on_virtual_display(__file__, sys.argv[1:])
    main()
