"""Helpers of the flood tests: many second launches at once, and the memory of the processes.

- launch_all: starts the application once per argument list, as the system starts it for a link,
  at most `parallel` at a time, and collects each exit status, duration and output.
- rss_kib / steady_rss_kib: a process's resident set (VmRSS) from /proc.
- webkit_processes: the WebKit helper processes of the application's process group.
"""
import os
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from harness import APP, processes, wait_for

LAUNCH_TIMEOUT = 30.0


@dataclass
class Launch:
    argv: list
    status: object  # the exit status, or "timeout"
    seconds: float
    output: str


def launch_once(sandbox, argv, timeout=LAUNCH_TIMEOUT):
    """Starts the application with argv in the sandbox's environment and waits for it to end."""
    started = time.monotonic()
    proc = subprocess.Popen([APP, *argv], env=sandbox.env(), cwd=sandbox.home, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        # Not reaped yet, so its process group is still ours to end (a launch that did not hand
        # over runs as a first instance, with WebKit processes of its own).
        os.killpg(proc.pid, signal.SIGKILL)
        output, _ = proc.communicate()
        status = "timeout"
    return Launch(list(argv), status, time.monotonic() - started, output.decode("utf-8", "replace"))


def launch_all(sandbox, argvs, parallel):
    """launch_once for every argument list, `parallel` at a time; the results in the same order."""
    with ThreadPoolExecutor(max_workers=parallel) as pool:
        return list(pool.map(lambda argv: launch_once(sandbox, argv), argvs))


# ---------------------------------------------------------------- memory

def rss_kib(pid):
    """VmRSS of the process in KiB (None once it has ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None


def steady_rss_kib(pid, tolerance_kib=512, timeout=15.0, interval=0.25):
    """VmRSS once two readings `interval` apart differ by at most tolerance_kib: the process has
    gone idle. Returns the last reading."""
    last = [rss_kib(pid)]

    def steady():
        time.sleep(interval)
        now = rss_kib(pid)
        before, last[0] = last[0], now
        return now if now is not None and before is not None and abs(now - before) <= tolerance_kib else None

    return wait_for(steady, timeout, interval=0, what="the resident set of pid %d to settle" % pid)


def webkit_processes(group, prefix="WebKitWebProces"):
    """Pids of the processes in process group `group` whose name starts with prefix (the kernel
    cuts names to 15 characters)."""
    return sorted(pid for pid, name, _parent, pgrp in processes() if pgrp == group and name.startswith(prefix))
