"""The main window's life: a second launch brings it forward, closing it hides or destroys it;
its size is the page's; its state comes back after a restart; the desktop can tell it apart."""
import json
import os
import signal
import struct
import tempfile
import time
import unittest
import zlib

from harness import E2ECase, ROOT, START_TIMEOUT, STEP_TIMEOUT, wait_for, xdotool
from updates_release import install_test_build

# The page's size at first start, and the least it gets, in logical pixels (scale 1 under Xvfb).
FIRST_SIZE = [1440, 900]
MINIMUM_SIZE = [960, 640]
STATE_FILE = os.path.join("io.vemra.desktop", ".window-state.json")
APP_ICON = os.path.join(ROOT, "icons", "32x32.png")


class WindowsTest(E2ECase):

    def close(self, window):
        self.display.send_delete(window)

    def test_second_launch_exits_and_brings_the_hidden_main_window_forward(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.close(main)
        wait_for(lambda: not self.display.is_viewable(main), STEP_TIMEOUT, what="main to be hidden")
        self.assertNotEqual(self.display.focus(), main)
        self.shot("1-hidden")

        # How long the hand-over takes is measured by bench/second_launch.
        self.second_launch("second", ["vemra-desktop://open/ignored"])
        wait_for(lambda: self.display.is_viewable(main), STEP_TIMEOUT, what="main to be shown again")
        wait_for(lambda: self.display.focus() == main, STEP_TIMEOUT, what="main to have the input focus")
        self.assertEqual(self.display.windows_of(app.pid, "Vemra"), [main], "no second main window")
        self.assertTrue(app.alive())
        self.shot("2-shown")
        # The page lived on while hidden (no reload) and still talks to the bridge.
        self.assertEqual(len(self.web.hellos()), 1)
        self.assertTrue(self.web.run("return await window.__VEMRA__.invoke('app_info')")["ok"])

    def test_closing_main_follows_keep_in_background_read_at_each_close(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        # (settings file text or None for no file, window kept (hidden) rather than destroyed)
        cases = [
            (None, True),
            ('{"keepInBackground": true}', True),
            ('{"keepInBackground": fals', True),  # unreadable: keep
            ('{"keepInBackground": false}', False),
        ]
        for step, (settings, kept) in enumerate(cases, 1):
            with self.subTest(settings=settings):
                if settings is not None:
                    self.sandbox.write_settings(settings)
                self.assertTrue(self.display.is_viewable(main))
                self.close(main)
                if kept:
                    wait_for(lambda: not self.display.is_viewable(main), STEP_TIMEOUT, what="main to be hidden")
                    self.assertTrue(self.display.exists(main), "hidden, not destroyed")
                    self.assertTrue(app.alive())
                    self.shot("%d-hidden" % step)
                    # Show it again for the next case.
                    self.second_launch("show-%d" % step)
                    wait_for(lambda: self.display.is_viewable(main), STEP_TIMEOUT, what="main to be shown")
                else:
                    wait_for(lambda: not self.display.exists(main), STEP_TIMEOUT, what="main to be destroyed")
                    self.shot("%d-destroyed" % step)
                    # The hidden Quick Ask window (and the status-bar item) keep the process alive.
                    self.assertTrue(app.alive(), "the process keeps running without its main window")
                    # Later show requests find no main window and do nothing. The running instance
                    # answers a launch only once it has passed the one before on to the program, so
                    # the check below waits for a further launch to be answered.
                    self.second_launch("after-destroy")
                    self.second_launch("after-destroy-again")
                    self.assertTrue(app.alive())
                    self.assertEqual([w for w in self.display.windows_of(app.pid) if self.display.is_viewable(w)], [])


def png_rgba(path):
    """(width, height, RGBA bytes) of a non-interlaced 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, header, packed = 8, None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), "%s: not 8-bit RGBA, non-interlaced" % path
    raw, stride, rows, prior = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = prior[i], (prior[i - 4] if i >= 4 else 0)
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        prior = line
    return width, height, b"".join(rows)


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


class WindowCase(E2ECase):

    def window_size(self, window):
        attrs = self.display.attributes(window)
        return (attrs.width, attrs.height) if attrs else None

    def page_size(self, site=None):
        return (site or self.web).value("return [window.innerWidth, window.innerHeight];")

    def quit(self, app, window):
        """Quit from the menu bar's accelerator, as the user does; the exit work saves the state."""
        xdotool("windowfocus", "--sync", str(window))
        xdotool("key", "ctrl+q")
        self.assertEqual(app.wait(timeout=STEP_TIMEOUT), 0)

    def write_state(self, entry):
        path = os.path.join(self.sandbox.data, STATE_FILE)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"main": entry}, f)


class PageSizeTest(WindowCase):
    """Without a window manager: the window gets exactly the size it asks for."""

    def test_the_page_gets_the_configured_size_at_first_start_and_again_after_a_restart(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.assertEqual(self.page_size(), FIRST_SIZE, "the page, not the window with its bars, is 1440 x 900")
        self.assertEqual(self.web.value("return window.devicePixelRatio;"), 1)
        self.shot("first-start")
        # The window is as much larger as its title and menu bars.
        self.assertGreater(self.display.attributes(main).height, FIRST_SIZE[1] + 40)

        # The saved size is given back as it was: the page does not grow or shrink with restarts.
        self.quit(app, main)
        again = self.launch("again")
        self.web.wait_hello(after=1, timeout=START_TIMEOUT)
        self.main_window(again)
        self.assertEqual(self.page_size(), FIRST_SIZE)

    def test_a_saved_state_comes_back_shown_with_its_size_and_decorations(self):
        # (saved entry, whether the window has its title bar)
        cases = [
            # Written before full screen and decorations were kept, and saying "visible": false,
            # as a window kept in the background and then quit would be described: shown anyway.
            ({"width": 1100, "height": 700, "x": 30, "y": 40, "maximized": False, "visible": False}, True),
            ({"width": 1100, "height": 700, "maximized": False, "fullscreen": False, "decorations": False}, False),
        ]
        for step, (entry, titled) in enumerate(cases):
            with self.subTest(entry=entry):
                self.write_state(entry)
                app = self.launch("app-%d" % step)
                self.web.wait_hello(after=step, timeout=START_TIMEOUT)
                main = self.main_window(app)
                width, height = self.page_size()
                self.assertEqual(width, 1100)
                self.assertTrue(600 < height < 700, "the saved height holds the menu bar and the page: %d" % height)
                window_height = self.display.attributes(main).height
                if titled:
                    self.assertGreater(window_height, 700 + 40, "the title bar is above the saved content")
                else:
                    self.assertEqual(window_height, 700, "no title bar")
                self.assertNotIn("FULLSCREEN", self.display.wm_states(main))
                self.shot("%d-restored" % step)
                app.stop()


class DesktopIdentityTest(WindowCase):

    def test_the_installed_entry_names_the_windows_class_and_the_windows_carry_the_app_icon(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        with tempfile.TemporaryDirectory(prefix="vemra-install-") as prefix:
            install_test_build(prefix)
            entry = desktop_entry(os.path.join(prefix, "share", "applications", "io.vemra.desktop.desktop"))
        instance, klass = self.display.property(main, "WM_CLASS").rstrip(b"\0").decode().split("\0")
        self.assertEqual(entry.get("StartupWMClass"), klass)
        self.assertEqual(instance, klass, "docks match either half")

        # _NET_WM_ICON: width, height, then one ARGB value per pixel: the built-in icon.
        icon = self.display.property(main, "_NET_WM_ICON")
        self.assertIsNotNone(icon, "the main window has an icon of its own")
        width, height, rgba = png_rgba(APP_ICON)
        self.assertEqual(icon[:2], [width, height])
        argb = [v & 0xFFFFFFFF for v in icon[2:2 + width * height]]
        expected = [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
        self.assertEqual(argb, expected)
        # The hidden Quick Ask window carries the same class.
        for window in self.display.windows_of(app.pid):
            with self.subTest(window=self.display.title(window)):
                self.assertEqual(self.display.property(window, "WM_CLASS").rstrip(b"\0").decode().split("\0"),
                                 [instance, klass])


class WindowManagerTest(WindowCase):
    """Under a real window manager, which may refuse or change what the application asks for."""

    window_manager = True

    def test_full_screen_survives_a_restart(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.assertNotIn("FULLSCREEN", self.display.wm_states(main))
        self.display.change_wm_state(main, True, "FULLSCREEN")
        wait_for(lambda: "FULLSCREEN" in self.display.wm_states(main), STEP_TIMEOUT, what="full screen")
        self.shot("1-full-screen")
        self.quit(app, main)

        again = self.launch("again")
        self.web.wait_hello(after=1, timeout=START_TIMEOUT)
        main = self.main_window(again)
        wait_for(lambda: "FULLSCREEN" in self.display.wm_states(main), STEP_TIMEOUT, what="full screen again")
        self.shot("2-full-screen-again")

        # Left full screen, it stays so after the next restart.
        self.display.change_wm_state(main, False, "FULLSCREEN")
        wait_for(lambda: "FULLSCREEN" not in self.display.wm_states(main), STEP_TIMEOUT, what="full screen left")
        self.quit(again, main)
        third = self.launch("third")
        self.web.wait_hello(after=2, timeout=START_TIMEOUT)
        main = self.main_window(third)
        self.assertNotIn("FULLSCREEN", self.display.wm_states(main))

    def test_a_quit_signal_exits_as_quit_does_and_keeps_the_window_size(self):
        # (the signal, the window's size before it): each differs from the size before, so a restart
        # that shows it shows what the signal's exit saved. Both fit on the screen and leave the page
        # more than its minimum height.
        cases = [(signal.SIGTERM, (1100, 780)), (signal.SIGINT, (1040, 770))]
        app = self.launch("app-0")
        for step, (sig, size) in enumerate(cases):
            with self.subTest(signal=sig.name):
                self.web.wait_hello(after=step, timeout=START_TIMEOUT)
                main = self.main_window(app)
                xdotool("windowsize", str(main), *map(str, size))
                wait_for(lambda: self.window_size(main) == size, STEP_TIMEOUT, interval=0.1,
                         what="the window at %d x %d" % size)

                started = time.monotonic()
                os.kill(app.pid, sig)
                self.assertEqual(app.wait(timeout=STEP_TIMEOUT), 0, "an orderly exit")
                self.assertLess(time.monotonic() - started, 5.0)

                app = self.launch("app-%d" % (step + 1))
                self.web.wait_hello(after=step + 1, timeout=START_TIMEOUT)
                main = self.main_window(app)
                self.assertEqual(self.window_size(main), size, "the size saved by the signal's exit")
                self.shot("%d-after-%s" % (step, sig.name))

    def test_the_page_never_gets_smaller_than_the_minimum(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        for state in ("MAXIMIZED_HORZ", "MAXIMIZED_VERT"):
            self.display.change_wm_state(main, False, state)
        xdotool("windowsize", str(main), "200", "200")
        wait_for(lambda: self.page_size() == MINIMUM_SIZE, STEP_TIMEOUT, interval=0.2,
                 what="the page at its minimum size")
        self.shot("minimum")


if __name__ == "__main__":
    unittest.main()
