"""The application in a Wayland session: weston as the compositor (its X11 backend nested in the
test's X display), DISPLAY still set as a desktop with Xwayland leaves it, and a stand-in for the
desktop's global-shortcuts portal on the session bus. GTK picks Wayland by itself; the Quick Ask
shortcut is bound through the portal, and its signals show and hide the bar. The compositor
places the windows and they are no X windows, so the tests see them in weston's output pixels
and talk to the pages through the agent channel."""
import json
import os
import shutil
import subprocess
import sys
import unittest

from desktop_services import DesktopServices
from harness import (START_TIMEOUT, STEP_TIMEOUT, WEB_APP_GREEN, WEB_ORIGIN, AppProcess, E2ECase, PAGES,
                     _near, wait_for, xdotool)
from shortcuts_portal import ShortcutsPortal
from weston import Weston

PORTAL_NAME = "org.freedesktop.portal.Desktop"
QUICK_ASK_SHORTCUT = "⌥⇧Space"
APP_INFO_KEYS = ["version", "platform", "keepInBackground", "quickAskShortcut"]
BOUND_SHORTCUT = {"id": "quick-ask", "description": "Ask Mirl", "preferred_trigger": "ALT+SHIFT+space",
                  "keys": ["description", "preferred_trigger"]}
HANDED_OVER = "/wayland/handed-over"
WINDOW_TITLES = ("Vemra", "Ask Mirl")

# The Quick Ask bar's paint: a white rounded bar 640 px wide; above and below its contents its
# rows are white nearly edge to edge; its purple mark sits near its left end.
BAR_WHITE_RUN = 600
BAR_BAND_ROWS = 8
BAR_MAX_HEIGHT = 136
BAR_PURPLE = (0x6D, 0x42, 0xCC)
# Exact white only: GTK's light window backgrounds (#f6f5f4) are not the bar.
_WHITE = bytes(0x31 if b >= 0xFC else 0x30 for b in range(256))


def find_bar(rows):
    """(top, left) of the Quick Ask bar in weston's output, or None."""
    if not rows:
        return None
    run = b"1" * (3 * BAR_WHITE_RUN)
    white = []  # (y, x where the white run starts)
    for y, row in enumerate(rows):
        start = row.translate(_WHITE).find(run)
        if start >= 0:
            white.append((y, start // 3))
    bands = []
    for y, x in white:
        if bands and y == bands[-1][-1][0] + 1:
            bands[-1].append((y, x))
        else:
            bands.append([(y, x)])
    for band in bands:
        if len(band) < BAR_BAND_ROWS:
            continue
        top, left = band[0][0], min(x for _, x in band)
        for y in range(top, min(len(rows), top + BAR_MAX_HEIGHT)):
            row = rows[y]
            for x in range(max(0, left - 24), min(len(row) // 3, left + 80)):
                if _near(row[3 * x], row[3 * x + 1], row[3 * x + 2], BAR_PURPLE):
                    return top, left
    return None


def green_share(rows):
    """The share of weston's output that shows the test web app's green."""
    if not rows:
        return 0.0
    samples = green = 0
    for y in range(0, len(rows), 16):
        row = rows[y]
        for x in range(0, len(row) // 3, 16):
            samples += 1
            green += _near(row[3 * x], row[3 * x + 1], row[3 * x + 2], WEB_APP_GREEN)
    return green / samples


def glib_complaints(app):
    """The GLib/GTK criticals and warnings that the application's own process logged."""
    marker = ":%d): " % app.pid
    return [line for line in app.log().splitlines()
            if marker in line and ("-CRITICAL **" in line or "-WARNING **" in line)]


def activatable_names():
    done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30, check=True)
    return done.stdout.decode()


class WaylandCase(E2ECase):
    """weston, the portal stand-in as `portal` says ("bound", "refused" or None for no portal on
    the bus), a status-bar host on the bus when `status_host` says so (Plasma has one, GNOME
    none), and the application started in it up to the web app's hello."""

    portal = "bound"
    status_host = True

    def setUp(self):
        super().setUp()
        if shutil.which("weston") is None:
            self.skipTest("weston is missing (scripts/setup installs it)")
        # GTK must choose its backend by itself, as in a desktop session.
        if "GDK_BACKEND" in os.environ:
            self.addCleanup(os.environ.__setitem__, "GDK_BACKEND", os.environ.pop("GDK_BACKEND"))
        self.weston = Weston(self.sandbox, self.display)
        self.addCleanup(self.weston.stop)
        self.weston.start(STEP_TIMEOUT)
        self.shortcuts = None
        if self.portal is not None:
            self.shortcuts = ShortcutsPortal(self.sandbox.dir, refuse=self.portal == "refused")
            self.addCleanup(self.shortcuts.stop)
            self.shortcuts.start(timeout=STEP_TIMEOUT)
        elif PORTAL_NAME in activatable_names():
            self.skipTest("a desktop portal is installed on this session bus; no case without one here")
        if self.status_host:
            self.services = DesktopServices(self.sandbox.dir)
            self.addCleanup(self.services.stop)
            self.services.start(timeout=STEP_TIMEOUT)
        with open(os.path.join(PAGES, "agent.html"), "rb") as f:
            self.web.files[HANDED_OVER] = (f.read(), "text/html; charset=utf-8", [])
        self.before_start()
        try:
            self.app, self.hello = self.start_app()
        except BaseException:
            # tearDown does not run after a failed setUp: end the application here.
            for app in self._apps:
                app.stop()
                sys.stderr.write("---- %s ----\n%s\n" % (app.log_path, app.log()))
            raise

    def before_start(self):
        """What a case prepares in the sandbox before the application starts."""

    def tearDown(self):
        if self._failed():
            if self.shortcuts is not None:
                sys.stderr.write("---- portal stand-in ----\n%s%s\n" % (
                    "".join("%s\n" % e for e in self.shortcuts.events()), self.shortcuts.stderr()))
            sys.stderr.write("---- weston ----\n%s\n" % self.weston.log())
        super().tearDown()

    def launch(self, name="app", argv=()):
        app = AppProcess(self.sandbox, name=name, argv=argv, env={"WAYLAND_DISPLAY": self.weston.socket})
        self._apps.append(app)
        return app

    # ------------------------------------------------------------------ checks

    def app_info(self):
        return self.web.value("return await window.__VEMRA__.invoke('app_info');")

    def check_app_info(self, shortcut):
        info = self.app_info()
        self.assertEqual(info, {"version": "1.0.0", "platform": "mac", "keepInBackground": True,
                                "quickAskShortcut": shortcut})
        self.assertEqual(list(info), APP_INFO_KEYS)

    def check_on_wayland(self):
        """The web app replaced the loader, weston shows it, and the application has no X window:
        GTK chose Wayland with DISPLAY set."""
        self.assertEqual(self.hello["location"], WEB_ORIGIN + "/")
        self.assertEqual(self.hello["historyLength"], 1, "the loader was replaced, not left in the history")
        wait_for(lambda: green_share(self.weston.rows()) > 0.3, STEP_TIMEOUT, interval=0.2,
                 what="weston to show the web app")
        self.shot("web-app")
        self.assertEqual(self.display.windows_of(self.app.pid), [], "no X window of the application")
        titled = [w for w in self.display.toplevels() if self.display.title(w) in WINDOW_TITLES]
        self.assertEqual(titled, [], "no X window with the application's titles")
        self.assertTrue(self.app.alive())

    def check_second_launches_hand_over(self):
        """A launch without arguments and one with a link both end at once; the running
        application takes the link (its main page loads it), and nothing else loaded meanwhile."""
        for name, argv in (("second", []), ("link", ["vemra-desktop://open?path=" + HANDED_OVER])):
            with self.subTest(launch=name):
                self.assertEqual(glib_complaints(self.second_launch(name, argv)), [])
        hello = self.web.wait_hello(after=1, timeout=STEP_TIMEOUT)
        self.assertEqual(hello["location"], WEB_ORIGIN + HANDED_OVER, "the link is the first load after start")
        self.assertTrue(self.app.alive())
        self.assertEqual(self.display.windows_of(self.app.pid), [])

    def check_no_complaints(self):
        self.assertEqual(glib_complaints(self.app), [])


class PortalTest(WaylandCase):

    def bar(self):
        return find_bar(self.weston.rows())

    def wait_bar(self, shown):
        wait_for(lambda: bool(self.bar()) == shown, STEP_TIMEOUT, interval=0.1,
                 what="weston to show the Quick Ask bar %s" % ("shown" if shown else "hidden"))

    def emit(self, *signals):
        """Has the stand-in send the signals, (name, keyword arguments of ShortcutsPortal.emit),
        in this order; returns once all are sent."""
        for signal, options in signals:
            count = self.shortcuts.emit(signal, **options)
        wait_for(lambda: self.shortcuts.events("emit-failed") or len(self.shortcuts.emitted()) >= count,
                 STEP_TIMEOUT, what="the portal's signals to be sent")
        self.assertEqual(self.shortcuts.events("emit-failed"), [])

    def bound(self):
        """The BindShortcuts calls, once the first has come."""
        return wait_for(lambda: self.shortcuts.calls("BindShortcuts"), START_TIMEOUT,
                        what="the application to bind its shortcut")

    def test_reaches_the_web_app_on_wayland_and_a_second_launch_hands_over(self):
        self.check_on_wayland()
        self.bound()
        wait_for(lambda: self.app_info()["quickAskShortcut"], STEP_TIMEOUT, interval=0.2,
                 what="app_info to name the bound shortcut")
        self.check_app_info(QUICK_ASK_SHORTCUT)
        self.check_second_launches_hand_over()
        self.check_app_info(QUICK_ASK_SHORTCUT)
        self.check_no_complaints()

    def test_the_portal_binds_the_shortcut_and_its_signals_toggle_the_bar(self):
        calls = self.bound()
        sessions = self.shortcuts.calls("CreateSession")
        self.assertEqual(len(sessions), 1, sessions)
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual(calls[0]["shortcuts"], [BOUND_SHORTCUT])
        self.assertTrue(calls[0]["known_session"], "bound in the session the application created")
        self.assertEqual(calls[0]["sender"], sessions[0]["sender"])
        wait_for(lambda: self.app_info()["quickAskShortcut"], STEP_TIMEOUT, interval=0.2,
                 what="app_info to name the bound shortcut")
        self.assertEqual(self.bar(), None, "the bar is hidden at start")
        self.listen_for_commands()

        real = ("Activated", {})
        # Each round shows the bar and sends a question from it. A round's first signal must not
        # toggle the bar: had it toggled, the real Activated after it would hide the bar again and
        # the question typed would never reach the main page.
        rounds = [
            ("another sender", [("Activated", {"sender": "other"}), real], "When is my next post due?"),
            ("another session", [("Activated", {"session": "/org/freedesktop/portal/desktop/session/1_1/other"}),
                                 real], "What did Acme post today?"),
            ("key released", [real, ("Deactivated", {})], "Summarise this week"),
        ]
        for step, (name, signals, question) in enumerate(rounds, 1):
            with self.subTest(round=name):
                self.emit(*signals)
                self.wait_bar(True)
                self.shot("%d-bar-%s" % (step, name.replace(" ", "-")))
                xdotool("type", "--delay", "20", question)
                xdotool("key", "Return")
                self.wait_bar(False)
                self.assertEqual(self.wait_commands(step), [{"command": "ask-mirl"}] * step)
                self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": question})
                self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": None}, "taken once")

        # A second Activated hides the bar that the first showed.
        self.emit(real)
        self.wait_bar(True)
        self.shot("4-bar-shown")
        self.emit(real)
        self.wait_bar(False)
        self.shot("5-bar-hidden")
        self.assertGreater(green_share(self.weston.rows()), 0.3, "the web app is still shown")
        self.assertEqual(len(self.shortcuts.calls("BindShortcuts")), 1, "bound once")
        self.assertEqual(len(self.shortcuts.calls("CreateSession")), 1)
        self.check_no_complaints()


    def test_app_info_follows_the_desktop_when_it_drops_binds_again_and_ends_the_shortcut(self):
        self.bound()
        wait_for(lambda: self.app_info()["quickAskShortcut"], STEP_TIMEOUT, interval=0.2,
                 what="app_info to name the bound shortcut")
        # (what the desktop does, the signals, the shortcut app_info names afterwards)
        steps = [
            ("drops it", [("ShortcutsChanged", {"shortcuts": ["something-else"]})], None),
            ("binds it again", [("ShortcutsChanged", {"shortcuts": ["quick-ask"]})], QUICK_ASK_SHORTCUT),
            ("ends the session", [("Closed", {})], None),
        ]
        for name, signals, shortcut in steps:
            with self.subTest(step=name):
                self.emit(*signals)
                wait_for(lambda: self.app_info()["quickAskShortcut"] == shortcut, STEP_TIMEOUT, interval=0.2,
                         what="app_info to follow the desktop")
                self.check_app_info(shortcut)
        self.check_no_complaints()


class DesktopServicesTest(WaylandCase):
    """The services that go over the session bus work as in an X11 session."""

    def test_notification_tray_and_badge(self):
        self.check_on_wayland()
        self.assertEqual(self.invoke("notify", '{"title": "Post due", "body": "Tom & Jerry"}'),
                         {"ok": True, "value": None})
        notes = wait_for(lambda: self.services.events("notification"), STEP_TIMEOUT, what="a notification")
        self.assertEqual([(n["summary"], n["body"]) for n in notes], [("Post due", "Tom &amp; Jerry")])

        self.assertEqual(self.invoke("set_badge", '{"count": 3, "workspace": "Acme Studio"}'),
                         {"ok": True, "value": None})
        wanted = [("Acme Studio", False), ("Review 3 posts waiting…", True)]
        wait_for(lambda: (lambda item: item and item.get("title") == "Vemra · Review 3 posts waiting…" and
                          [(l, e) for l, e, _v in item.get("items", [])][:2] == wanted)(self.services.latest_item()),
                 STEP_TIMEOUT, interval=0.1, what="the tray to show the count")
        badges = wait_for(lambda: self.services.events("badge"), STEP_TIMEOUT, what="the badge signal")
        self.assertEqual(badges[-1]["properties"], {"count": 3, "count-visible": True})
        self.check_no_complaints()


class WindowStateTest(WaylandCase):
    """Wayland gives a client no window positions (GTK reads 0, 0): the place an X11 session saved
    must survive a Wayland session, while size and state are still kept."""

    SAVED = {"width": 1100, "height": 700, "x": 123, "y": 45, "maximized": False, "fullscreen": False}

    def state_path(self):
        return os.path.join(self.sandbox.data, "io.vemra.desktop", ".window-state.json")

    def before_start(self):
        os.makedirs(os.path.dirname(self.state_path()), exist_ok=True)
        with open(self.state_path(), "w") as f:
            json.dump({"main": self.SAVED}, f)

    def test_quitting_keeps_the_saved_place_and_saves_the_size(self):
        self.check_on_wayland()
        self.assertEqual(self.web.value("return [window.innerWidth, window.innerHeight];")[0], 1100,
                         "the saved width came back")
        # Ctrl+Q from the menu bar's accelerator, as the user quits; the exit work saves the state
        # (written afresh: the file is gone until then).
        os.unlink(self.state_path())
        xdotool("key", "ctrl+q")
        self.assertEqual(self.app.wait(timeout=STEP_TIMEOUT), 0)
        with open(self.state_path()) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved.get("x"), saved.get("y")), (123, 45), "the X11 session's place, not 0, 0")
        self.assertEqual((saved["width"], saved["height"]), (1100, 700))
        self.check_no_complaints()


class RefusedPortalTest(WaylandCase):
    portal = "refused"
    status_host = False

    def test_a_refused_binding_leaves_no_shortcut(self):
        self.check_on_wayland()
        calls = wait_for(lambda: self.shortcuts.calls("BindShortcuts"), START_TIMEOUT,
                         what="the application to ask for its shortcut")
        self.assertEqual([c["shortcuts"] for c in calls], [[BOUND_SHORTCUT]])
        responses = wait_for(lambda: self.shortcuts.events("Response")[1:], STEP_TIMEOUT,
                             what="the refusal to be sent")
        self.assertEqual([r["code"] for r in responses], [2])
        # The refusal was on its way to the application before the launches below.
        self.check_second_launches_hand_over()
        self.check_app_info(None)
        self.assertEqual(len(self.shortcuts.calls("BindShortcuts")), 1, "asked once")
        self.check_no_complaints()


class NoPortalTest(WaylandCase):
    portal = None

    def test_without_a_portal_there_is_no_shortcut(self):
        self.check_on_wayland()
        self.check_app_info(None)
        self.check_second_launches_hand_over()
        self.check_app_info(None)
        self.check_no_complaints()


if __name__ == "__main__":
    unittest.main()
