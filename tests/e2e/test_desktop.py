"""Desktop integration: the Quick Ask bar and its global shortcut, notifications, the status-bar
item and badge, and the menu bar's accelerators, against real keyboard input (XTEST) and stand-in
desktop services on the test's session bus."""
import os
import stat
import unittest

from desktop_services import DesktopServices
from harness import E2ECase, STEP_TIMEOUT, wait_for, xdotool

BAR_TITLE = "Ask Mirl"
BAR_WIDTH = 640
# The bar's heights: one line, and the most it grows to (four lines).
BAR_MIN_HEIGHT, BAR_MAX_HEIGHT = 64, 136
# The bar's top sits this far above the bottom of the monitor under the pointer.
BAR_TOP_ABOVE_BOTTOM = 276
DESKTOP_ID = "io.vemra.desktop.desktop"
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# How the menu exporter carries each accelerator of the status-bar menu (dbusmenu "shortcut":
# modifiers, then the key's name); CmdOrCtrl is Ctrl here.
TRAY_SHORTCUTS = {
    "New Post": [["Control", "n"]],
    "Ask Mirl…": [["Alt", "Shift", "space"]],
    "Search…": [["Control", "k"]],
    "Settings…": [["Control", "comma"]],
    "Quit Vemra": [["Control", "q"]],
}


class DesktopCase(E2ECase):
    # Whether the stand-in notification server takes each notification and never answers.
    hang_notifications = False

    def setUp(self):
        super().setUp()
        # The services must be on the bus before the application looks for them.
        self.services = DesktopServices(self.sandbox.dir, hang_notifications=self.hang_notifications)
        self.addCleanup(self.services.stop)
        self.services.start(timeout=STEP_TIMEOUT)
        self.app, self.hello = self.start_app()
        self.main = self.main_window(self.app)

    def focus(self, window):
        xdotool("windowfocus", "--sync", str(window))


class QuickAskCase(DesktopCase):

    def shown_bars(self):
        return [w for w in self.display.windows_of(self.app.pid, BAR_TITLE) if self.display.is_viewable(w)]

    def show_bar(self):
        """Presses the shortcut while the bar is hidden; returns the bar's X window once shown."""
        self.assertEqual(self.shown_bars(), [], "the bar is hidden before")
        self.shortcut()
        windows = wait_for(self.shown_bars, STEP_TIMEOUT, what="the Quick Ask bar to be shown")
        self.assertEqual(len(windows), 1)
        return windows[0]

    def shortcut(self):
        xdotool("key", "alt+shift+space")

    def wait_shown(self, bar, shown):
        wait_for(lambda: self.display.is_viewable(bar) == shown, STEP_TIMEOUT,
                 what="the bar to be %s" % ("shown" if shown else "hidden"))

    def height(self, bar):
        return self.display.attributes(bar).height

    def wait_height(self, bar, height):
        try:
            wait_for(lambda: self.height(bar) == height, STEP_TIMEOUT, what="bar height %d" % height)
        except TimeoutError:
            self.fail("the bar is %d px high, not %d" % (self.height(bar), height))

    def ask(self, bar, question):
        """Types a question into the shown bar and sends it; the bar hides."""
        self.focus(bar)
        # Text kept from before is selected when the bar is shown: start from an empty field.
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "20", question)
        xdotool("key", "Return")
        self.wait_shown(bar, False)


class QuickAskTest(QuickAskCase):

    def test_shortcut_shows_the_bar_and_a_question_reaches_the_main_page(self):
        self.listen_for_commands()
        screen = self.display.attributes(self.display.root)

        xdotool("mousemove", "900", "200")
        bar = self.show_bar()
        self.shot("1-bar-shown")
        self.wait_height(bar, BAR_MIN_HEIGHT)
        self.assertEqual(self.display.attributes(bar).width, BAR_WIDTH)
        x, y = self.display.root_position(bar)
        self.assertEqual(x, (screen.width - BAR_WIDTH) // 2, "centred horizontally")
        self.assertEqual(y, screen.height - BAR_TOP_ABOVE_BOTTOM)

        self.focus(bar)
        xdotool("type", "--delay", "20", "When is my next post due?")
        xdotool("key", "Return")
        self.wait_shown(bar, False)
        self.assertTrue(self.display.is_viewable(self.main))
        self.assertEqual(self.wait_commands(1), [{"command": "ask-mirl"}])
        self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": "When is my next post due?"})
        self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": None}, "taken once")

        # Escape hides the bar; nothing is sent.
        self.assertEqual(self.show_bar(), bar, "the same window again")
        self.focus(bar)
        xdotool("type", "--delay", "20", "never mind")
        xdotool("key", "Escape")
        self.wait_shown(bar, False)
        self.assertTrue(self.display.is_viewable(self.main))

        self.assertEqual(self.web.value("return window.e2eCommands;"), [{"command": "ask-mirl"}],
                         "Escape sent no command")
        self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": None})

        # The shortcut again while the bar is shown hides it, and it stays hidden: the key grab of
        # the shortcut must not count as the bar losing focus, or the press would hide and re-show it.
        self.assertEqual(self.show_bar(), bar)
        self.focus(bar)
        self.shortcut()
        self.wait_shown(bar, False)
        self.assertTrue(self.display.is_viewable(self.main))
        # The application handles X events in order: once it has acted on a close of the main window
        # sent after the press, it has handled the press and anything the press set off.
        self.display.send_delete(self.main)
        wait_for(lambda: not self.display.is_viewable(self.main), STEP_TIMEOUT,
                 what="the main window to be hidden by its close")
        self.assertFalse(self.display.is_viewable(bar), "stays hidden after the second press")

    def test_the_bar_grows_with_its_text_up_to_four_lines(self):
        bar = self.show_bar()
        self.focus(bar)
        # Text kept from before is selected when the bar is shown, so start from an empty field.
        xdotool("key", "ctrl+a", "BackSpace")
        self.wait_height(bar, BAR_MIN_HEIGHT)
        # One line per Shift+Enter: 64, 88, 112, 136, then no further.
        for lines in range(1, 7):
            with self.subTest(lines=lines):
                if lines > 1:
                    xdotool("key", "shift+Return")
                xdotool("type", "--delay", "10", "line %d" % lines)
                self.wait_height(bar, min(BAR_MIN_HEIGHT + 24 * (lines - 1), BAR_MAX_HEIGHT))
        self.shot("2-six-lines")
        # Back to one line shrinks it again.
        xdotool("key", "ctrl+a", "BackSpace")
        self.wait_height(bar, BAR_MIN_HEIGHT)
        # One long line that wraps many times grows it to the most, and no further.
        xdotool("type", "--delay", "2", " ".join(["wrapping"] * 90))
        self.wait_height(bar, BAR_MAX_HEIGHT)
        self.shot("3-long-text")
        self.assertEqual(self.display.attributes(bar).width, BAR_WIDTH)
        x, y = self.display.root_position(bar)
        screen = self.display.attributes(self.display.root)
        self.assertEqual(y, screen.height - BAR_TOP_ABOVE_BOTTOM, "grows downwards; the top stays")
        xdotool("key", "Escape")
        self.wait_shown(bar, False)


class QuickAskWindowManagerTest(QuickAskCase):
    """Under metacity, which can close any window, the bar included."""

    window_manager = True

    def active_window(self):
        value = self.display.property(self.display.root, "_NET_ACTIVE_WINDOW")
        return value[0] if value else None

    def test_a_close_from_the_window_manager_only_hides_the_bar(self):
        self.listen_for_commands()
        closes = [
            ("Alt+F4", lambda bar: xdotool("key", "alt+F4")),
            ("_NET_CLOSE_WINDOW", self.display.send_net_close),
        ]
        bar = None
        for step, (how, close) in enumerate(closes, 1):
            with self.subTest(close=how):
                shown = self.show_bar()
                bar = bar or shown
                self.assertEqual(shown, bar, "the same window each time")
                # Alt+F4 acts on the window the window manager has made active.
                wait_for(lambda: self.active_window() == bar, STEP_TIMEOUT, what="the bar to be the active window")
                close(bar)
                self.wait_shown(bar, False)
                self.shot("%d-closed-by-%s" % (step, how))
                self.assertTrue(self.display.exists(bar), "hidden, not destroyed")
                self.assertTrue(self.app.alive())
                self.assertTrue(self.display.is_viewable(self.main), "the close was the bar's alone")

                self.assertEqual(self.show_bar(), bar, "the shortcut shows it again")
                self.ask(bar, "Question %d" % step)
                self.assertEqual(self.wait_commands(step), [{"command": "ask-mirl"}] * step)
                self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": "Question %d" % step})
                self.assertEqual(self.invoke("quick_ask_take"), {"ok": True, "value": None}, "taken once")
                self.assertEqual(self.web.value("return window.e2eCommands;"), [{"command": "ask-mirl"}] * step,
                                 "one command for the question")


class ServicesTest(DesktopCase):

    def wait_item(self, title, first_lines):
        """Waits until the tray has this title and its menu starts with these lines
        ((label, enabled) pairs); returns the item as last read."""
        last = [None]

        def seen():
            item = last[0] = self.services.latest_item()
            return item if item and item.get("title") == title and \
                self.labels(item)[:len(first_lines)] == first_lines else None

        try:
            return wait_for(seen, STEP_TIMEOUT, interval=0.1, what="the tray")
        except TimeoutError:
            self.fail("the tray never showed %r %r; last seen %r" % (title, first_lines, last[0]))

    def labels(self, item):
        """The label and enabled state of each menu line."""
        return [(label, enabled) for label, enabled, _visible in item.get("items", [])]

    def wait_badges(self, count):
        return wait_for(lambda: (lambda b: b if len(b) >= count else None)(self.services.events("badge")),
                        STEP_TIMEOUT, interval=0.1, what="%d badge signal(s)" % count)

    def test_notification_reaches_the_server_with_the_title_cut(self):
        title = "Ü" * 60 + "t" * 61  # 121 characters, 181 bytes
        outcome = self.invoke("notify", '{"title": %r, "body": "Tom & Jerry <3 are scheduled"}' % title)
        self.assertEqual(outcome, {"ok": True, "value": None})
        notes = wait_for(lambda: self.services.events("notification"), STEP_TIMEOUT, what="a notification")
        self.assertEqual(len(notes), 1)
        self.assertEqual(notes[0]["summary"], title[:120])
        # The server may read the body as markup; the page's text arrives as text.
        self.assertEqual(notes[0]["body"], "Tom &amp; Jerry &lt;3 are scheduled")

    def test_badge_changes_the_tray_and_sends_the_badge_signal(self):
        reset = [("Vemra", False), ("No posts waiting for review", False)]
        start = self.wait_item("Vemra", reset)
        self.assertIn(("Quit Vemra", True), self.labels(start))
        self.assertEqual(self.services.events("badge"), [], "no badge before the page sets one")

        self.assertEqual(self.invoke("set_badge", '{"count": 3, "workspace": "  Acme Studio "}'),
                         {"ok": True, "value": None})
        self.wait_item("Vemra · Review 3 posts waiting…", [("Acme Studio", False), ("Review 3 posts waiting…", True)])
        badge = self.wait_badges(1)[-1]
        self.assertEqual(badge["app_uri"], "application://" + DESKTOP_ID)
        self.assertEqual(badge["properties"], {"count": 3, "count-visible": True})
        self.shot("badge-3")

        # 0 resets the count line, the title and the badge; a blank workspace shows the product.
        self.assertEqual(self.invoke("set_badge", '{"count": 0, "workspace": " "}'), {"ok": True, "value": None})
        self.wait_item("Vemra", reset)
        badge = self.wait_badges(2)[-1]
        self.assertEqual(badge["properties"], {"count": 0, "count-visible": False})
        self.assertEqual(len(self.services.events("badge")), 2)

    def test_tray_shows_the_shortcuts_and_a_symbolic_icon(self):
        item = self.wait_item("Vemra", [("Vemra", False), ("No posts waiting for review", False)])
        self.assertEqual(item["shortcuts"], TRAY_SHORTCUTS)

        # A symbolic icon, which panels recolour to their foreground, found by name in the folder
        # the item names; that folder is private to the user.
        self.assertTrue(item["icon_name"].endswith("-symbolic"), item["icon_name"])
        folder = item["icon_theme_path"]
        self.assertEqual(os.path.dirname(folder), self.sandbox.runtime)
        with open(os.path.join(folder, item["icon_name"] + ".svg"), "rb") as f:
            shown = f.read()
        with open(os.path.join(REPO, "icons", "tray-symbolic.svg"), "rb") as f:
            self.assertEqual(shown, f.read())
        # Beside it, under the same name, the picture that GTK-drawn icons take before the SVG.
        with open(os.path.join(folder, item["icon_name"] + ".symbolic.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        info = os.lstat(folder)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(info.st_uid, os.geteuid())


class HungNotificationServerTest(DesktopCase):
    hang_notifications = True

    def test_a_server_that_never_answers_does_not_hold_the_window(self):
        # Right after start the main loop is still busy with the first page; measure from a loop
        # that answers app_info quickly, so the time below is the notification's alone.
        wait_for(lambda: self.web.value("""
            const started = performance.now();
            await window.__VEMRA__.invoke("app_info", {});
            return performance.now() - started < 30;
        """), STEP_TIMEOUT, interval=0.2, what="app_info to answer within 30 ms")
        # Both calls go out together; app_info is answered only when the main loop is free.
        # Three rounds, each with the earlier notifications still unanswered: a loaded machine may
        # slow one round, a main loop held by the server would hold every one.
        rounds = []
        for n in range(3):
            timed = self.web.value("""
                const bridge = window.__VEMRA__;
                const started = performance.now();
                const notified = bridge.invoke("notify", {title: "Scheduled %d", body: "Your post goes out at 9"})
                    .then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
                const info = await bridge.invoke("app_info", {});
                const infoAt = performance.now() - started;
                return {notified: await notified, info, infoAt};
            """ % n)
            self.assertEqual(timed["notified"], {"ok": True, "value": None})
            self.assertEqual(timed["info"]["platform"], "mac")
            rounds.append(timed["infoAt"])
        self.assertLess(sorted(rounds)[1], 100, "app_info answered %s ms after notify" % rounds)
        # The server did get each notification, and holds them all unanswered.
        notes = wait_for(lambda: (lambda n: n if len(n) == 3 else None)(self.services.events("notification")),
                         STEP_TIMEOUT, what="three notifications")
        self.assertEqual([(n["summary"], n["answered"]) for n in notes],
                         [("Scheduled %d" % n, False) for n in range(3)])


class MenuKeysTest(DesktopCase):

    def test_accelerators_act_and_the_clipboard_keys_stay_with_text_fields(self):
        self.focus(self.main)
        xdotool("key", "ctrl+r")
        hello = self.web.wait_hello(after=1, timeout=STEP_TIMEOUT)
        self.assertNotEqual(hello["page"], self.hello["page"], "Ctrl+R reloaded the page")

        self.listen_for_commands()
        self.focus(self.main)
        xdotool("key", "ctrl+k")
        self.assertEqual(self.wait_commands(1), [{"command": "open-search"}])
        xdotool("key", "ctrl+1")
        self.assertEqual(self.wait_commands(2), [{"command": "open-search"}, {"command": "go-home"}])

        # Copy and paste between two fields of the page, with the keys the Edit menu also holds.
        self.web.value("""
            for (const id of ["e2e-from", "e2e-to"]) {
                const field = document.createElement("input");
                field.id = id;
                document.querySelector("main").appendChild(field);
            }
            document.getElementById("e2e-from").focus();
            return true;
        """)
        self.focus(self.main)
        self.web.value('document.getElementById("e2e-from").focus(); return true;')
        xdotool("type", "--delay", "20", "copied text 42")
        wait_for(lambda: self.web.value('return document.getElementById("e2e-from").value;') == "copied text 42",
                 STEP_TIMEOUT, what="the typed text")
        xdotool("key", "ctrl+a", "ctrl+c")
        self.web.value('document.getElementById("e2e-to").focus(); return true;')
        xdotool("key", "ctrl+v")
        value = wait_for(lambda: self.web.value('return document.getElementById("e2e-to").value;'), STEP_TIMEOUT,
                         what="the pasted text")
        self.assertEqual(value, "copied text 42")
        self.assertEqual(self.web.value('return document.getElementById("e2e-from").value;'), "copied text 42")
        self.shot("clipboard")
        # None of these keys sent a command or reloaded.
        self.assertEqual(len(self.web.value("return window.e2eCommands;")), 2)
        self.assertEqual(len(self.web.hellos()), 2)


if __name__ == "__main__":
    unittest.main()
