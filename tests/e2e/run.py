"""Runs end-to-end test modules on a virtual display with a session bus of their own.

Usage: run.py [--private-network] [--screen=WxH] TEST...
  TEST: a unittest name (module, module.Class or module.Class.test), run from this folder.
  --screen=WxH: the virtual screen's size (default 1280x800), for tests that need the main window
  to fit on it (a window manager maximises a window larger than the screen when it maps it).
  --private-network: run in a network namespace of its own with loopback only, so the system
  reports no network connection (needs the right to create one; exit status 77 = skipped).

The tests listen on fixed loopback addresses, so two runs must not overlap, even from two ctest
processes (ctest's RESOURCE_LOCK only orders the tests of one): a lock file serialises them.
"""
import fcntl
import os
import shlex
import shutil
import subprocess
import sys

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
LOCK = os.path.join("/tmp", "vemra-e2e-ports.lock")


def hold_ports_lock():
    """Blocks until no other end-to-end run holds the lock; the lock lasts until this process ends."""
    handle = open(LOCK, "a")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("e2e: waiting for another end-to-end run to finish", file=sys.stderr, flush=True)
        fcntl.flock(handle, fcntl.LOCK_EX)
    return handle


def main(argv):
    private = "--private-network" in argv
    screens = [a.split("=", 1)[1] for a in argv if a.startswith("--screen=")]
    screen = screens[-1] if screens else "1280x800"
    tests = [a for a in argv if a != "--private-network" and not a.startswith("--screen=")]
    if not tests:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("xvfb-run", "dbus-run-session", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("e2e: %s is missing (scripts/setup installs it)" % tool, file=sys.stderr)
            return 1
    lock = hold_ports_lock()  # noqa: F841  (held while the tests run)
    inner = ["xvfb-run", "-a", "-s", "-screen 0 %sx24" % screen, "dbus-run-session", "--",
             sys.executable, "-m", "unittest", "-v", *tests]
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    if private:
        probe = subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL)
        if probe.returncode != 0 or shutil.which("ip") is None:
            print("e2e: cannot create a network namespace here; skipped", file=sys.stderr)
            return SKIPPED
        env["VEMRA_E2E_PRIVATE_NETWORK"] = "1"
        script = "ip link set lo up && exec " + " ".join(shlex.quote(a) for a in inner)
        command = ["unshare", "-n", "sh", "-c", script]
    else:
        command = inner
    return subprocess.run(command, cwd=HERE, env=env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
