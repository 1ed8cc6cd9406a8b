"""Start-up that cannot set up the single-instance guard fails like any other plugin that cannot
start: "Could not launch Vemra: ..." on standard error and status 101, and no window, instead of
a second copy running beside a first one it cannot see."""
import ctypes
import os
import select
import struct
import time
import unittest

from harness import START_TIMEOUT, AppProcess, E2ECase, Sandbox

FATAL_STATUS = 101
IDENTIFIER = "io.vemra.desktop"


class StartupFailureTest(E2ECase):

    def private_folder(self, sandbox, name):
        path = os.path.join(sandbox.dir, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o700)
        return path

    def test_no_usable_folder_for_the_guard_ends_the_launch(self):
        def open_runtime_and_linked_cache_folder(sandbox):
            # The runtime folder is open to others, so the guard falls back to a folder of its
            # own in the cache folder; that one is a link here.
            os.chmod(sandbox.runtime, 0o755)
            os.symlink(self.private_folder(sandbox, "elsewhere"), os.path.join(sandbox.cache, IDENTIFIER))

        def linked_runtime_and_open_cache_folder(sandbox):
            target = self.private_folder(sandbox, "real-run")
            os.rmdir(sandbox.runtime)
            os.symlink(target, sandbox.runtime)
            os.makedirs(os.path.join(sandbox.cache, IDENTIFIER))
            os.chmod(os.path.join(sandbox.cache, IDENTIFIER), 0o755)

        def socket_name_taken_by_a_file(sandbox):
            with open(os.path.join(sandbox.runtime, IDENTIFIER + ".sock"), "w") as f:
                f.write("not a socket")

        cases = [open_runtime_and_linked_cache_folder, linked_runtime_and_open_cache_folder,
                 socket_name_taken_by_a_file]
        for prepare in cases:
            with self.subTest(case=prepare.__name__):
                sandbox = Sandbox()
                self.addCleanup(sandbox.remove)
                prepare(sandbox)
                app = AppProcess(sandbox, name=prepare.__name__)
                self._apps.append(app)
                status = app.wait(timeout=START_TIMEOUT)
                log = app.log()
                self.assertEqual(status, FATAL_STATUS, log)
                lines = [line for line in log.splitlines() if line.startswith("Could not launch Vemra: ")]
                self.assertEqual(len(lines), 1, log)
                self.assertIn("single-instance", lines[0])
                self.assertEqual(self.display.windows_of(app.pid), [], "no window was opened")
                self.assertEqual(self.web.hellos(), [], "the web app was never loaded")


IN_CLOSE_NOWRITE = 0x10
_libc = ctypes.CDLL(None, use_errno=True)


def read_closes(fd, timeout):
    """Names of files in the watched folder that were opened for reading and closed."""
    names = []
    if not select.select([fd], [], [], timeout)[0]:
        return names
    data = os.read(fd, 65536)
    offset = 0
    while offset < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, offset)
        name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
        if mask & IN_CLOSE_NOWRITE:
            names.append(name)
        offset += 16 + length
    return names


class StatusIconWithoutPanelTest(E2ECase):
    """No panel on the bus to host the status-bar item: the indicator falls back to the toolkit's
    own status icon, drawn in this process. It draws the picture, and the SVG renderer (several
    MiB of memory) is never loaded."""

    def test_the_fallback_icon_reads_the_picture_and_loads_no_svg_renderer(self):
        folder = os.path.join(self.sandbox.runtime, IDENTIFIER + "-tray")
        os.makedirs(folder)
        os.chmod(folder, 0o700)  # the program accepts a private folder that is there already
        fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        self.assertGreaterEqual(fd, 0, os.strerror(ctypes.get_errno()))
        self.addCleanup(os.close, fd)
        self.assertGreaterEqual(_libc.inotify_add_watch(fd, folder.encode(), IN_CLOSE_NOWRITE), 0)

        app = self.launch()
        picture = IDENTIFIER + "-tray-symbolic.symbolic.png"
        deadline = time.monotonic() + START_TIMEOUT
        read = []
        while picture not in read and time.monotonic() < deadline:
            read += read_closes(fd, 0.5)
        self.assertIn(picture, read, "the status icon read its picture\n" + app.log())
        self.assertNotIn(IDENTIFIER + "-tray-symbolic.svg", read)

        with open("/proc/%d/maps" % app.pid) as f:
            maps = f.read()
        for renderer in ("librsvg", "pixbufloader-svg"):
            self.assertNotIn(renderer, maps)


if __name__ == "__main__":
    unittest.main()
