"""A Wayland compositor for the tests: weston with its X11 backend, nested in the test's X display.

Weston's headless backend has no seat (no keyboard, no pointer), so nothing under it can take the
focus or keys. Nested in Xvfb instead, weston's output is one X window: the screen's pixels show
what weston composited, and XTEST keys sent to that window reach the Wayland client that has the
keyboard focus through weston's own seat.
"""
import os
import subprocess

from harness import stop_process, wait_for, xdotool

SOCKET = "wayland-vemra-e2e"
WIDTH, HEIGHT = 1280, 800
TITLE_PREFIX = "Weston Compositor"


class Weston:
    """weston on the test's X display, listening on SOCKET in the sandbox's runtime folder."""

    def __init__(self, sandbox, display):
        self.sandbox = sandbox
        self.display = display
        self.socket = SOCKET
        self.log_path = os.path.join(sandbox.dir, "weston.log")
        self.window = None
        self.proc = None

    def start(self, timeout):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.sandbox.runtime)
        env.pop("WAYLAND_DISPLAY", None)  # weston would nest in that compositor instead
        self._output = open(self.log_path + ".out", "wb")
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
             "--socket=" + self.socket, "--width=%d" % WIDTH, "--height=%d" % HEIGHT, "--log=" + self.log_path],
            env=env, stdin=subprocess.DEVNULL, stdout=self._output, stderr=subprocess.STDOUT,
            start_new_session=True)
        socket_path = os.path.join(self.sandbox.runtime, self.socket)
        wait_for(lambda: self.proc.poll() is not None or os.path.exists(socket_path), timeout,
                 what="weston's socket")
        if self.proc.poll() is not None:
            raise RuntimeError("weston ended at start with status %d:\n%s" % (self.proc.returncode, self.log()))
        self.window = wait_for(self._output_window, timeout, what="weston's output window")
        # Keys go to the X window with the input focus: weston's, so they reach its seat.
        xdotool("windowfocus", "--sync", str(self.window))
        return self

    def _output_window(self):
        for window in self.display.toplevels():
            title = self.display.title(window) or ""
            if title.startswith(TITLE_PREFIX) and self.display.is_viewable(window):
                return window
        return None

    def rows(self):
        """RGB rows of weston's output as it is on screen (3 bytes a pixel), or None."""
        attrs = self.display.attributes(self.window)
        if attrs is None:
            return None
        return self.display.pixels(self.window, 0, 0, attrs.width, attrs.height)

    def log(self):
        text = []
        for path in (self.log_path, self.log_path + ".out"):
            try:
                with open(path, "rb") as f:
                    text.append(f.read().decode("utf-8", "replace"))
            except FileNotFoundError:
                pass
        return "\n".join(text)

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self._output.close()
