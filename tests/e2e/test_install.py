"""The installed program makes itself known to the desktop, so links of its scheme reach it the way
browsers hand links over (`gio open`, which is what `xdg-open` runs on such a desktop).

The test build is installed with `cmake --install` into a prefix of its own in a fresh home
(~/.local/opt/vemra), with the XDG folders left to their defaults as a desktop session leaves them,
and no MIME cache anywhere in the home. Before the program has run, `gio open` of a vemra-desktop:
link fails; after one start of the installed program it reaches the running program: an open link
loads its page, and a whole sign-in comes back through `gio open` of the callback link (not through
the program's arguments). A default the user chose for the scheme is left as it was, and links keep
going to the handler they chose.
"""
import os
import shlex
import shutil
import subprocess
import sys
import unittest

from harness import HERE, PAGES, START_TIMEOUT, STEP_TIMEOUT, WEB_ORIGIN, AppProcess, E2ECase, wait_for
from test_signin import SignInSteps
from updates_release import install_test_build

ENTRY_NAME = "io.vemra.desktop.desktop"
OUR_DEFAULT = "x-scheme-handler/vemra-desktop=io.vemra.desktop.desktop\n"
ICONS = [os.path.join("hicolor", size, "apps", "io.vemra.desktop.png") for size in ("32x32", "128x128")]
SETTINGS_PATH = "/settings"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class InstalledCase(E2ECase):
    """The test build installed under the sandbox's home, started from there."""

    desktop_session = True

    def setUp(self):
        if shutil.which("gio") is None:
            self.fail("gio is missing (scripts/setup installs libglib2.0-bin)")
        super().setUp()
        self.prefix = install_test_build(os.path.join(self.sandbox.home, ".local", "opt", "vemra"))
        self.executable = os.path.join(self.prefix, "bin", "vemra")
        self.entry = os.path.join(self.sandbox.data, "applications", ENTRY_NAME)
        self.mimeapps = os.path.join(self.sandbox.config, "mimeapps.list")
        # The desktop's own folders hold no MIME cache that could name a handler.
        for folder in (self.sandbox.data, self.sandbox.config):
            for root, _, files in os.walk(folder):
                self.assertNotIn("mimeinfo.cache", files, root)

    def start_app(self):
        """Starts the installed program and waits until the web app has loaded in its main window."""
        app = AppProcess(self.sandbox, name="installed", executable=self.executable)
        self._apps.append(app)
        return app, self.web.wait_hello(timeout=START_TIMEOUT)

    def gio_open(self, link):
        """`gio open` in the sandbox's session, as a browser hands a link to the desktop."""
        return subprocess.run(["gio", "open", link], env=self.sandbox.env(), cwd=self.sandbox.home,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=STEP_TIMEOUT)

    def assert_opened(self, link):
        done = self.gio_open(link)
        self.assertEqual((done.returncode, done.stderr), (0, ""), "gio open %s" % link)

    def wait_registered(self):
        """Until the entry and its icons are in the user's folders; the program sets the scheme's
        default before it writes them."""
        wait_for(lambda: read(self.entry) and all(read(os.path.join(self.sandbox.data, "icons", icon))
                                                  for icon in ICONS),
                 STEP_TIMEOUT, interval=0.1, what="the entry and icons in %s" % self.sandbox.data)


class RegistrationTest(InstalledCase):

    def test_one_start_lets_gio_open_hand_links_to_the_running_program(self):
        link = "vemra-desktop://open?path=" + SETTINGS_PATH
        before = self.gio_open(link)
        self.assertNotEqual(before.returncode, 0, "nothing handles the scheme before the program has run")
        self.assertIn("Operation not supported", before.stderr)
        browser_defaults = read(self.mimeapps)

        self.app, hello = self.start_app()
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        self.wait_registered()
        # The entry is the installed one, naming this executable (the path is the same); the icons
        # are the installed ones; the default is added and every other line kept.
        self.assertEqual(read(self.entry), read(os.path.join(self.prefix, "share", "applications", ENTRY_NAME)))
        self.assertIn(("Exec=%s %%u\n" % self.executable).encode(), read(self.entry))
        for icon in ICONS:
            self.assertEqual(read(os.path.join(self.sandbox.data, "icons", icon)),
                             read(os.path.join(self.prefix, "share", "icons", icon)), icon)
        self.assertEqual(read(self.mimeapps), browser_defaults + OUR_DEFAULT.encode())

        with open(os.path.join(PAGES, "agent.html"), "rb") as f:
            self.web.files[SETTINGS_PATH] = (f.read(), "text/html; charset=utf-8", [])
        self.assert_opened(link)
        hello = self.web.wait_hello(after=1, timeout=STEP_TIMEOUT)
        self.assertEqual(hello["location"], WEB_ORIGIN + SETTINGS_PATH, "the running program loads the link's page")
        self.assertTrue(self.app.alive())
        self.shot("settings-through-gio")
        self.assertNotIn("vemra: could not register", self.app.log())

    def test_a_default_the_user_chose_is_left_as_it_was(self):
        # Another handler for the scheme, chosen by the user: a stand-in that records its links.
        other_log = os.path.join(self.sandbox.dir, "other-handler.log")
        recorder = os.path.join(HERE, "record_link.py")
        with open(os.path.join(self.sandbox.data, "applications", "other-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Other handler\nNoDisplay=true\n"
                    "Exec=%s %s %s %%u\n" % (shlex.quote(sys.executable), shlex.quote(recorder),
                                              shlex.quote(other_log)))
        with open(self.mimeapps, "a") as f:
            f.write("# mine\nx-scheme-handler/vemra-desktop=other-handler.desktop\n")
        chosen = read(self.mimeapps)
        chosen_inode = os.stat(self.mimeapps).st_ino

        self.app, _ = self.start_app()
        self.wait_registered()
        self.assertEqual(read(self.mimeapps), chosen)
        self.assertEqual(os.stat(self.mimeapps).st_ino, chosen_inode, "not even rewritten")
        link = "vemra-desktop://open?path=/elsewhere"
        self.assert_opened(link)
        opened = wait_for(lambda: read(other_log), STEP_TIMEOUT, what="the user's handler to get the link")
        self.assertEqual(opened.decode(), link + "\n")
        self.assertTrue(self.app.alive())


class SignInThroughTheDesktopTest(SignInSteps, InstalledCase):

    def test_a_whole_sign_in_returns_through_gio_open(self):
        self.start_sign_in_parts()  # the installed program, with the Secret Service and the sign-in service
        self.wait_registered()
        url = self.begin()
        # The browser, at the end of the hosted sign-in, hands the callback link to the desktop.
        callback = self.callback_link(url)
        done = self.gio_open(callback)
        self.assertEqual((done.returncode, done.stderr), (0, ""), "gio open of the callback link")
        event = self.wait_event(1)
        self.assertEqual(event["event"], "vemra:auth-tokens")
        tokens = event["payload"]
        self.assertEqual(list(tokens), ["idToken", "accessToken", "refreshToken"])
        self.assertEqual(list(tokens.values()), self.auth.issued[-3:])
        self.assertEqual(self.auth.problems, [], "the token request as the service wants it")
        self.take_result_once({"kind": "tokens", "tokens": tokens})
        self.assert_no_pending_sign_in()
        self.assert_still_running()
        self.assert_no_secrets_logged()
        leaked = sorted(s for s in self.secrets if s in done.stdout + done.stderr)
        self.assertEqual(leaked, [], "secrets in gio's output")
        self.shot("signed-in-through-gio")


if __name__ == "__main__":
    unittest.main()
