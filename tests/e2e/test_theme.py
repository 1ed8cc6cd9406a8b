"""Light or dark from the desktop: the Settings portal's color-scheme (a stand-in on the run's
session bus) reaches the built-in loader page, the web app and the window chrome at start and while
the application runs; a theme the web app chooses holds until it gives the choice back."""
import os
import threading
import time

from harness import E2ECase, START_TIMEOUT, STEP_TIMEOUT, _near, centre_band, wait_for
from settings_portal import SettingsPortal

NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2
DARK_QUERY = "return matchMedia('(prefers-color-scheme: dark)').matches;"
# The loader's page background (shell/loader.css): --bg of the light and the dark set.
LOADER_LIGHT, LOADER_DARK = (0xFF, 0xFF, 0xFF), (0x18, 0x18, 0x1A)
# "A few seconds" for a change of the desktop to show, on a loaded machine.
FOLLOW_SECONDS = 5.0


class ThemeCase(E2ECase):
    """The portal stand-in with the desktop's preference `scheme` (`old`: without ReadOne; `hang`:
    it never answers a read), started before the application, which writes its trace."""

    scheme = NO_PREFERENCE
    old = False
    hang = False

    def setUp(self):
        super().setUp()
        self.portal = SettingsPortal(self.sandbox.dir, self.scheme, old=self.old, hang=self.hang)
        self.addCleanup(self.portal.stop)
        self.portal.start(timeout=STEP_TIMEOUT)
        self.trace = os.path.join(self.sandbox.dir, "trace.log")

    def launch_traced(self):
        return self.launch(env={"VEMRA_TRACE": self.trace})

    def desktop_marks(self):
        """The preferences the application took from the portal, in order ("read: dark", ...)."""
        try:
            with open(self.trace, encoding="utf-8") as f:
                return [line.split("desktop colour scheme ", 1)[1].rstrip("\n")
                        for line in f if "desktop colour scheme " in line]
        except FileNotFoundError:
            return []

    def change_desktop(self, scheme):
        """The desktop changes its preference; returns when SettingChanged has left the portal."""
        count = self.portal.change(scheme)
        wait_for(lambda: len(self.portal.emitted()) >= count, STEP_TIMEOUT, what="SettingChanged to be sent")
        return time.monotonic()

    def page_is_dark(self):
        return self.web.value(DARK_QUERY)

    def wait_page(self, dark, since=None, what=""):
        """Waits until the web app's prefers-color-scheme says `dark`; with `since`, within
        FOLLOW_SECONDS of it."""
        wait_for(lambda: self.page_is_dark() == dark, STEP_TIMEOUT, interval=0.1,
                 what="prefers-color-scheme: %s %s" % ("dark" if dark else "light", what))
        if since is not None:
            self.assertLessEqual(time.monotonic() - since, FOLLOW_SECONDS, "followed within a few seconds " + what)

    def choose(self, theme):
        outcome = self.web.run("return await window.__VEMRA__.invoke('window.set_theme', {theme: %s});" % theme)
        self.assertEqual((outcome["ok"], outcome.get("value")), (True, None), outcome)

    # ------------------------------------------------------------ pixels of the main window

    def loader_background(self, window):
        """The loader page's background: the left edge of the central band, near its bottom, away
        from the icon and the texts."""
        rows = centre_band(self.display, window)
        return tuple(rows[-20][:3]) if rows else None

    def chrome(self, window):
        """The title bar GTK draws above the page, at the middle of the window's top rows, where
        it shows neither menus nor buttons."""
        width = self.display.attributes(window).width
        rows = self.display.pixels(window, width // 2, 4, 1, 1)
        return tuple(rows[0][:3]) if rows else None

    def wait_colour(self, read, colour, since=None, what=""):
        wait_for(lambda: (lambda c: c is not None and _near(*c, colour))(read()), STEP_TIMEOUT, interval=0.1,
                 what=what)
        if since is not None:
            self.assertLessEqual(time.monotonic() - since, FOLLOW_SECONDS, "followed within a few seconds: " + what)


class DarkDesktopTest(ThemeCase):
    scheme = PREFER_DARK

    def test_the_pages_follow_the_desktop_and_a_chosen_theme_holds_until_given_back(self):
        # /login holds its answer, so the loader shows while its probe waits.
        gate = threading.Event()
        self.addCleanup(gate.set)
        self.web.login_gate = gate
        app = self.launch_traced()
        main = self.main_window(app)
        wait_for(self.web.probes, START_TIMEOUT, what="the loader's probe")
        self.wait_colour(lambda: self.loader_background(main), LOADER_DARK, what="the loader's dark background")
        chrome_dark = self.chrome(main)
        self.assertLess(max(chrome_dark), 0x80, "the title bar is dark too: %r" % (chrome_dark,))
        self.shot("1-dark-loader")
        self.assertEqual([r["event"] for r in self.portal.reads()], ["ReadOne"])

        # The desktop turns light, then dark again, while the loader shows.
        since = self.change_desktop(PREFER_LIGHT)
        self.wait_colour(lambda: self.loader_background(main), LOADER_LIGHT, since, "the loader turning light")
        self.assertGreater(min(self.chrome(main)), 0xC0, "the title bar is light")
        self.shot("2-light-loader")
        since = self.change_desktop(PREFER_DARK)
        self.wait_colour(lambda: self.loader_background(main), LOADER_DARK, since, "the loader turning dark")

        # The web app starts in the desktop's dark and follows its change.
        gate.set()
        self.web.wait_hello()
        self.assertTrue(self.page_is_dark())
        self.wait_page(False, self.change_desktop(PREFER_LIGHT), "after the desktop turned light")
        self.shot("3-light-web-app")

        # The page's choice wins over the desktop's, which is taken but not applied.
        self.choose('"light"')
        marks = len(self.desktop_marks())
        self.change_desktop(PREFER_DARK)
        wait_for(lambda: self.desktop_marks()[marks:] == ["changed: dark"], STEP_TIMEOUT,
                 what="the application to take the desktop's dark")
        self.assertFalse(self.page_is_dark(), "the page chose light")
        self.assertGreater(min(self.chrome(main)), 0xC0, "the title bar stays light")
        # Given back, the desktop's dark applies again.
        self.choose("null")
        self.wait_page(True, what="after the page gave the choice back")
        self.wait_colour(lambda: self.chrome(main), chrome_dark, what="the title bar dark again")
        self.shot("4-dark-web-app")
        self.assertTrue(app.alive())


class OlderPortalTest(ThemeCase):
    """A portal from before ReadOne: the application asks Read, whose value is boxed twice."""

    scheme = PREFER_DARK
    old = True

    def test_the_desktop_preference_is_read_with_read(self):
        app = self.launch_traced()
        self.web.wait_hello(timeout=START_TIMEOUT)
        self.wait_page(True, what="from Read")
        self.assertEqual([r["event"] for r in self.portal.reads()], ["Read"])
        self.assertEqual(self.desktop_marks(), ["read: dark"])
        self.wait_page(False, self.change_desktop(PREFER_LIGHT), "after the desktop turned light")
        self.assertTrue(app.alive())


class HungPortalTest(ThemeCase):
    """A portal that never answers a read: the application starts all the same, keeps GTK's own
    light, and still follows the desktop's changes."""

    scheme = PREFER_DARK
    hang = True

    def test_a_hung_portal_holds_nothing_up(self):
        self.launch_traced()
        self.web.wait_hello(timeout=START_TIMEOUT)
        wait_for(self.portal.reads, STEP_TIMEOUT, what="the application's read")
        self.assertEqual([(r["event"], r["answered"]) for r in self.portal.reads()], [("ReadOne", False)])
        self.assertFalse(self.page_is_dark(), "no answer: GTK's own light")
        self.wait_page(True, self.change_desktop(PREFER_DARK), "after the desktop's change")
        self.wait_page(False, self.change_desktop(NO_PREFERENCE), "after the desktop's change to no preference")
