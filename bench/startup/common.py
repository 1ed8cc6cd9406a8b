"""Shared by the whole-process benchmarks (bench/startup, bench/bridge, bench/second_launch): the end-to-end harness,
a virtual display, and memory of a process tree."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (after the path above)
from run import hold_ports_lock  # noqa: E402

BUILD = os.environ.get("VEMRA_BUILD_DIR", os.path.join(ROOT, "build", "test"))
os.environ.setdefault("VEMRA_E2E_APP", os.path.join(BUILD, "vemra"))
harness.APP = os.environ["VEMRA_E2E_APP"]

_INSIDE = "VEMRA_BENCH_ON_DISPLAY"


def on_virtual_display(script, argv):
    """Runs script again under Xvfb with a session bus of its own, unless it already is."""
    if os.environ.get(_INSIDE) == "1":
        return
    lock = hold_ports_lock()  # noqa: F841  (the end-to-end tests use the same addresses)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env[_INSIDE] = "1"
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
               sys.executable, os.path.abspath(script), *argv]
    sys.exit(subprocess.run(command, env=env).returncode)


def process_tree(pid):
    """pid and all its descendants (the WebKit processes of a WebKitGTK program)."""
    children = {}
    for child, _name, parent, _group in harness.processes():
        children.setdefault(parent, []).append(child)
    tree, todo = [pid], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            tree.append(child)
            todo.append(child)
    return tree


def pss_kib(pid):
    """Proportional set size of one process, KiB (0 if it is gone)."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory(pid):
    """[(pid, command name, PSS KiB)] of pid and its descendants."""
    out = []
    for p in process_tree(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
        except OSError:
            continue
        out.append((p, name, pss_kib(p)))
    return out


def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        return float("nan")
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2
