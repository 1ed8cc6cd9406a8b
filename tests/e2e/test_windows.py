"""The main window's life: a second launch brings it forward, closing it hides or destroys it;
its size is the page's; its state comes back after a restart; the desktop can tell it apart."""
import json
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import x11
from desktop_services import python_with_gi
from harness import (E2ECase, FolderWatch, MAIN_TITLE, ROOT, START_TIMEOUT, STEP_TIMEOUT, WEB_APP_GREEN, XServer,
                     start_window_manager, stop_process, wait_for, xdotool)
from updates_release import install_test_build

# The page's size at first start, and the least it gets, in logical pixels (scale 1 under Xvfb).
FIRST_SIZE = [1440, 900]
MINIMUM_SIZE = [960, 640]
STATE_FILE = os.path.join("io.vemra.desktop", ".window-state.json")
APP_ICON = os.path.join(ROOT, "icons", "32x32.png")
# A saved state smaller than the screen, so the window manager neither fits nor maximises it.
STATE = {"width": 1000, "height": 600, "x": 40, "y": 40, "maximized": False, "fullscreen": False}
# How long the window state waits, after the last change, before it is written.
SETTLE_SECONDS = 1.0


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
        # The trace marks each second launch the program is done with.
        trace = os.path.join(self.sandbox.dir, "trace.log")
        app = self.launch(env={"VEMRA_TRACE": trace})
        self.web.wait_hello(timeout=START_TIMEOUT)

        def launches_handled():
            try:
                with open(trace, encoding="utf-8") as f:
                    return sum(1 for line in f if line.rstrip().endswith("second launch handled"))
            except FileNotFoundError:
                return 0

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
                    # Later show requests find no main window and do nothing: checked once the
                    # program has marked both launches as handled.
                    handled = launches_handled()
                    self.second_launch("after-destroy")
                    self.second_launch("after-destroy-again")
                    wait_for(lambda: launches_handled() >= handled + 2, STEP_TIMEOUT,
                             what="both launches to be handled")
                    self.assertTrue(app.alive())
                    self.assertEqual([w for w in self.display.windows_of(app.pid) if self.display.is_viewable(w)], [])


def content_width(display, window):
    """The width the state file keeps for a window: its X window's, less the shadow GTK draws
    around it (_GTK_FRAME_EXTENTS) under a window manager."""
    left, right, _, _ = display.property(window, "_GTK_FRAME_EXTENTS") or [0, 0, 0, 0]
    return display.attributes(window).width - left - right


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


HEADER_BAR_PROBE = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window()
bar = Gtk.HeaderBar()
bar.set_show_close_button(True)
bar.set_custom_title(Gtk.Label())
window.set_titlebar(bar)
bar.show_all()
print(bar.get_preferred_height()[1])
"""


def header_bar_height():
    """The height GTK gives a header bar that holds only the window buttons, in logical pixels,
    with this display's theme: what one row of window chrome takes."""
    python = python_with_gi()
    if python is None:
        raise unittest.SkipTest("python3-gi is missing (scripts/setup installs it)")
    env = {k: v for k, v in os.environ.items() if k not in ("GDK_SCALE", "GDK_DPI_SCALE")}
    probe = subprocess.run([python, "-c", HEADER_BAR_PROBE], env=env, capture_output=True, text=True,
                           timeout=60, check=True)
    return int(probe.stdout.strip())


def is_dark(row, x):
    """A pixel of text: dark and grey (the page's green is not)."""
    r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
    return max(r, g, b) < 0xA0 and max(r, g, b) - min(r, g, b) < 40


def dark_runs(flags, gap):
    """(first, last) of each run of true flags, runs closer than gap joined."""
    runs = []
    for i, flag in enumerate(flags):
        if not flag:
            continue
        if runs and i - runs[-1][1] <= gap:
            runs[-1][1] = i
        else:
            runs.append([i, i])
    return [tuple(r) for r in runs]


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
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        with open(path, "w") as f:
            json.dump({"main": entry}, f)

    def saved_state(self):
        """The main window's entry in the state file, or None."""
        try:
            with open(os.path.join(self.sandbox.data, STATE_FILE)) as f:
                return json.load(f).get("main")
        except (OSError, ValueError):
            return None

    def wait_saved(self, what, check):
        """Waits until the state file's entry for main passes check; returns the entry."""
        return wait_for(lambda: (lambda entry: entry if entry and check(entry) else None)(self.saved_state()),
                        STEP_TIMEOUT, interval=0.05, what=what)


class PageSizeTest(WindowCase):
    """Without a window manager: the window gets exactly the size it asks for."""

    def test_the_page_gets_the_configured_size_at_first_start_and_again_after_a_restart(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.assertEqual(self.page_size(), FIRST_SIZE, "the page, not the window with its bars, is 1440 x 900")
        self.assertEqual(self.web.value("return window.devicePixelRatio;"), 1)
        self.shot("first-start")
        # The window is as much larger as its title bar, which holds the menus.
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
                if titled:
                    self.assertEqual(height, 700, "the menus are in the title bar: the saved height is the page's")
                else:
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


class TitleBarTest(WindowCase):
    """The title bar holds the menus: one row of window chrome above the page, under metacity."""

    window_manager = True

    def frame(self, window):
        """The window's visible rectangle on the screen: (x, y, width, height) without the
        shadow GTK draws around it under a compositing window manager."""
        left, right, top, bottom = self.display.property(window, "_GTK_FRAME_EXTENTS") or [0, 0, 0, 0]
        attrs = self.display.attributes(window)
        x, y = self.display.root_position(window)
        return x + left, y + top, attrs.width - left - right, attrs.height - top - bottom

    def screen_rows(self, x, y, width, height):
        return self.display.pixels(self.display.root, x, y, width, height)

    def page_top(self, window):
        """Rows from the window's visible top to the first row of the web app's page (its green),
        down the middle column of the part of the window on the screen (at twice the scale the
        page's least size makes the window larger than the screen)."""
        x, y, width, height = self.frame(window)
        screen = self.display.attributes(self.display.root)
        self.assertTrue(0 <= y < screen.height, "the window's top is on the screen")
        middle = (max(x, 0) + min(x + width, screen.width)) // 2
        rows = self.screen_rows(middle, y, 1, min(height, screen.height - y))
        for row_number, row in enumerate(rows):
            if abs(row[0] - WEB_APP_GREEN[0]) <= 24 and abs(row[1] - WEB_APP_GREEN[1]) <= 24 \
                    and abs(row[2] - WEB_APP_GREEN[2]) <= 24:
                return row_number
        self.fail("no row of the page in the window's middle column")

    def menu_titles(self, window, chrome):
        """Screen x ranges of the words in the left half of the title bar's row (the menus'
        titles), and the row's middle on the screen."""
        x, y, width, _ = self.frame(window)
        middle = y + chrome // 2
        rows = self.screen_rows(x, middle - 6, width // 2, 13)
        dark = [any(is_dark(row, column) for row in rows) for column in range(width // 2)]
        return [(x + first, x + last) for first, last in dark_runs(dark, gap=6)], middle

    def menu_popups(self, app):
        """The application's menu windows on screen (override-redirect and mapped)."""
        found = set()
        for w in self.display.toplevels():
            attrs = self.display.attributes(w)
            if attrs is not None and attrs.override_redirect and attrs.height > 50 and \
                    self.display.is_viewable(w) and self.display.pid(w) == app.pid:
                found.add(w)
        return found

    def open_menu_popup(self, app, known):
        """The menu window that opens: one not among `known`, the menu windows shown before."""
        return wait_for(lambda: next(iter(self.menu_popups(app) - known), None), STEP_TIMEOUT,
                        what="a menu to open")

    def item_rows(self, menu):
        """The menu's items as the screen shows them, inside its shadow: (x, y) of the menu and
        the row ranges (from y) of the lines with text on them."""
        x, y, width, height = self.frame(menu)
        rows = self.screen_rows(x, y, width, height) or []
        return x, y, dark_runs([any(is_dark(row, i) for i in range(len(row) // 3)) for row in rows], gap=2)

    def choose_settings_with_the_pointer(self, app, main, chrome, commands):
        titles, middle = self.menu_titles(main, chrome)
        self.assertGreaterEqual(len(titles), 7, "the menus' titles in the title bar: %r" % titles)
        known = self.menu_popups(app)
        first, last = titles[0]
        xdotool("mousemove", str((first + last) // 2), str(middle), "click", "1")
        menu = self.open_menu_popup(app, known)
        # About Vemra, Check for Updates…, Settings…, Sign Out, Hide, Hide Others, Quit Vemra.
        x, y, items = wait_for(lambda: (lambda shown: shown if len(shown[2]) == 7 else None)(self.item_rows(menu)),
                               STEP_TIMEOUT, interval=0.1, what="the Vemra menu's seven items on the screen")
        top, bottom = items[2]
        xdotool("mousemove", str(x + 60), str(y + (top + bottom) // 2), "click", "1")
        self.assertEqual(self.wait_commands(commands)[-1], {"command": "open-settings"})

    def choose_settings_with_f10(self, app, main, commands):
        xdotool("windowfocus", "--sync", str(main))
        known = self.menu_popups(app)
        xdotool("key", "F10")
        self.open_menu_popup(app, known)
        xdotool("key", "Down", "Down", "Down", "Return")
        self.assertEqual(self.wait_commands(commands)[-1], {"command": "open-settings"})

    def start_main(self):
        """The application started on the saved STATE, its main window showing the web app."""
        self.write_state(STATE)
        app, _ = self.start_app()
        main = self.main_window(app)
        self.wait_screen(main, {"web-app"})
        return app, main

    def test_the_menus_share_the_title_bars_row_and_the_page_begins_below_it(self):
        app, main = self.start_main()
        self.shot("1-one-row")
        bar = header_bar_height()
        chrome = self.page_top(main)
        self.assertGreater(chrome, 0, "a title bar above the page")
        self.assertLessEqual(chrome, bar, "the page begins at most one header bar (%d px) below the top" % bar)

        # A menu of the title bar, chosen with the pointer, does its work.
        self.listen_for_commands()
        self.choose_settings_with_the_pointer(app, main, chrome, 1)
        self.shot("2-chosen")

        # F10 opens the first menu from the keyboard.
        self.choose_settings_with_f10(app, main, 2)

        # The empty part of the row still drags the window, and a double click maximises it.
        x, y, width, _ = self.frame(main)
        empty = (x + width // 2, y + chrome // 2)
        before = self.display.root_position(main)
        xdotool("mousemove", str(empty[0]), str(empty[1]), "mousedown", "1")
        for step in range(1, 9):
            xdotool("mousemove", str(empty[0] + 10 * step), str(empty[1] + 5 * step))
        xdotool("mouseup", "1")
        wait_for(lambda: (lambda at: abs(at[0] - before[0] - 80) <= 10 and abs(at[1] - before[1] - 40) <= 10)(
            self.display.root_position(main)), STEP_TIMEOUT, interval=0.1, what="the window dragged by its title bar")
        x, y, width, _ = self.frame(main)
        xdotool("mousemove", str(x + width // 2), str(y + chrome // 2), "click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= set(self.display.wm_states(main)), STEP_TIMEOUT,
                 what="the window maximised by a double click on its title bar")
        screen_width = self.display.attributes(self.display.root).width
        wait_for(lambda: self.page_size()[0] == screen_width, STEP_TIMEOUT, interval=0.2,
                 what="the page as wide as the screen")
        self.shot("3-maximised")

    def test_at_twice_the_scale_the_page_still_begins_below_one_row(self):
        self.write_state({"width": 560, "height": 300, "x": 20, "y": 20, "maximized": False, "fullscreen": False})
        app = self.launch(env={"GDK_SCALE": "2"})
        self.web.wait_hello(timeout=START_TIMEOUT)
        main = self.main_window(app)
        self.wait_screen(main, {"web-app"})
        self.assertEqual(self.web.value("return window.devicePixelRatio;"), 2)
        self.shot("scale-2")
        bar = header_bar_height()
        chrome = self.page_top(main)
        self.assertGreater(chrome, 0)
        self.assertLessEqual(chrome, 2 * bar, "at most one header bar (%d physical px) above the page" % (2 * bar))

    def test_in_full_screen_the_menus_stay_above_the_page(self):
        app, main = self.start_main()
        bar = header_bar_height()
        self.listen_for_commands()
        self.display.change_wm_state(main, True, "FULLSCREEN")
        wait_for(lambda: "FULLSCREEN" in self.display.wm_states(main), STEP_TIMEOUT, what="full screen")
        # GTK hides the title bar in full screen; the menus move above the page.
        menus = wait_for(lambda: (lambda top: top if 0 < top < bar else None)(self.page_top(main)),
                         STEP_TIMEOUT, interval=0.1, what="the menu bar above the page")
        self.shot("1-full-screen")
        self.choose_settings_with_the_pointer(app, main, menus, 1)
        self.choose_settings_with_f10(app, main, 2)

        # Back in the title bar once full screen ends.
        self.display.change_wm_state(main, False, "FULLSCREEN")
        wait_for(lambda: "FULLSCREEN" not in self.display.wm_states(main), STEP_TIMEOUT, what="full screen left")
        chrome = wait_for(lambda: (lambda top: top if top > menus else None)(self.page_top(main)),
                          STEP_TIMEOUT, interval=0.1, what="the title bar back")
        self.assertLessEqual(chrome, bar)
        self.shot("2-left")
        self.choose_settings_with_the_pointer(app, main, chrome, 3)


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
        # (the signals, sent back to back, and the window's size before them): each size differs
        # from the one before, so a restart that shows it shows what the signals' exit saved. All
        # fit on the screen and leave the page more than its minimum height.
        cases = [
            ((signal.SIGTERM,), (1100, 780)),
            ((signal.SIGINT,), (1040, 770)),
            # A logout: systemd stops the session's scope with SIGTERM and SIGHUP at once.
            ((signal.SIGTERM, signal.SIGHUP), (1070, 750)),
        ]
        app = self.launch("app-0")
        for step, (signals, size) in enumerate(cases):
            with self.subTest(signals="+".join(sig.name for sig in signals)):
                self.web.wait_hello(after=step, timeout=START_TIMEOUT)
                main = self.main_window(app)
                xdotool("windowsize", str(main), *map(str, size))
                wait_for(lambda: self.window_size(main) == size, STEP_TIMEOUT, interval=0.1,
                         what="the window at %d x %d" % size)

                started = time.monotonic()
                for sig in signals:
                    os.kill(app.pid, sig)
                self.assertEqual(app.wait(timeout=STEP_TIMEOUT), 0, "an orderly exit")
                self.assertLess(time.monotonic() - started, 5.0)

                app = self.launch("app-%d" % (step + 1))
                self.web.wait_hello(after=step + 1, timeout=START_TIMEOUT)
                main = self.main_window(app)
                self.assertEqual(self.window_size(main), size, "the size saved by the signals' exit")
                self.shot("%d-after-%s" % (step, "-".join(sig.name for sig in signals)))

    def test_the_size_given_outlives_the_display_server(self):
        # The display server goes away (the session ends without a signal) and the toolkit ends
        # the process at once: the size the user gave a while before is kept all the same. On an
        # X server of the test's own, which it can end.
        self.write_state(STATE)
        server = XServer()
        self.addCleanup(server.stop)
        display = x11.Display(server.name)
        self.addCleanup(display.close)  # before the server stops: cleanups run last in, first out
        self.addCleanup(stop_process, start_window_manager(display, server.name))
        app = self.launch(env={"DISPLAY": server.name})
        self.web.wait_hello(timeout=START_TIMEOUT)
        main = wait_for(lambda: [w for w in display.windows_of(app.pid, MAIN_TITLE) if display.is_viewable(w)],
                        START_TIMEOUT, what="the main window on the test's own display")[0]

        size = (1060, 760)
        xdotool("windowsize", str(main), *map(str, size), display=server.name)
        wait_for(lambda: (lambda attrs: attrs and (attrs.width, attrs.height) == size)(display.attributes(main)),
                 STEP_TIMEOUT, interval=0.1, what="the window at %d x %d" % size)
        # Written once the change has settled, with no quit.
        width = content_width(display, main)
        self.wait_saved("the new width (%d) in the state file" % width, lambda entry: entry["width"] == width)
        display.close()
        server.stop()
        app.wait(timeout=STEP_TIMEOUT)  # ended by the toolkit, with the display

        again = self.launch("again")
        self.web.wait_hello(after=1, timeout=START_TIMEOUT)
        self.assertEqual(self.window_size(self.main_window(again)), size, "the size given before the display went")

    def test_a_drag_writes_the_state_once_it_has_settled(self):
        self.write_state(STATE)
        watch = FolderWatch(os.path.dirname(os.path.join(self.sandbox.data, STATE_FILE)))
        self.addCleanup(watch.close)

        def writes_since(moment):
            return [t for t, name in watch.read() if name == os.path.basename(STATE_FILE) and t >= moment]

        app, _ = self.start_app()
        main = self.main_window(app)
        self.wait_screen(main, {"web-app"})

        # A drag that moves and resizes the window: one xdotool, a change every 20 ms, each one a
        # configure event of its own. Every step stays on the screen and leaves the page more than
        # its minimum size, so the window manager grants it as asked.
        steps = 40

        def size(step):
            return (980 + 3 * step, 740 + step // 2)

        drag = []
        for step in range(1, steps + 1):
            drag += ["windowmove", str(main), str(20 + 2 * step), str(10 + step // 4),
                     "windowsize", str(main), *map(str, size(step)), "sleep", "0.02"]
        # What came before the drag: the start may write once, as the saved height is below the
        # page's minimum and the window restored differs from the file.
        watch.read()
        started = time.monotonic()
        xdotool(*drag)
        ended = time.monotonic()
        wait_for(lambda: self.window_size(main) == size(steps), STEP_TIMEOUT, interval=0.1,
                 what="the drag's last size, %d x %d" % size(steps))
        width = content_width(self.display, main)

        def drag_saved():
            watch.read()  # each rename timed as it comes
            return (self.saved_state() or {}).get("width") == width

        wait_for(drag_saved, STEP_TIMEOUT, interval=0.05, what="the drag's last width (%d) in the state file" % width)
        during = writes_since(started)
        self.assertLessEqual(len(during), 2, "one write once the drag settled, not one per change: %d" % len(during))
        self.assertGreaterEqual(during[-1] - ended, 0.8 * SETTLE_SECONDS, "the last write waited for the drag to settle")

        # Full screen is kept as it happens too.
        self.display.change_wm_state(main, True, "FULLSCREEN")
        self.wait_saved("full screen in the state file", lambda entry: entry["fullscreen"])
        before_quit = len(writes_since(started))
        self.assertLessEqual(before_quit - len(during), 2, "full screen is written once it has settled")

        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait(timeout=STEP_TIMEOUT), 0)
        # The quit writes once more (and is the last: the process has ended).
        self.assertEqual(len(writes_since(started)), before_quit + 1)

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
