"""The installed program makes itself known to the desktop, so links of its scheme reach it the way
browsers hand links over (`gio open`, which is what `xdg-open` runs on such a desktop).

The test build is installed with `cmake --install` into a prefix of its own in a fresh home
(~/.local/opt/vemra), with the XDG folders left to their defaults as a desktop session leaves them,
and no MIME cache anywhere in the home. Before the program has run, `gio open` of a vemra-desktop:
link fails; after one start of the installed program it reaches the running program: an open link
loads its page, and a whole sign-in comes back through `gio open` of the callback link (not through
the program's arguments). A default the user chose for the scheme is left as it was, and links keep
going to the handler they chose; so is an association the user removed, and the list keeps its mode
and every line. An install into a prefix with a space in a folder the desktop reads is reached the
same way, through the entry `cmake --install` wrote.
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

    def install_prefix(self):
        return os.path.join(self.sandbox.home, ".local", "opt", "vemra")

    def desktop_env(self):
        """Variables of the desktop session beyond the sandbox's own, for the program and gio."""
        return {}

    def setUp(self):
        if shutil.which("gio") is None:
            self.fail("gio is missing (scripts/setup installs libglib2.0-bin)")
        super().setUp()
        self.prefix = install_test_build(self.install_prefix())
        self.executable = os.path.join(self.prefix, "bin", "vemra")
        self.entry = os.path.join(self.sandbox.data, "applications", ENTRY_NAME)
        self.mimeapps = os.path.join(self.sandbox.config, "mimeapps.list")
        # The desktop's own folders hold no MIME cache that could name a handler.
        for folder in (self.sandbox.data, self.sandbox.config):
            for root, _, files in os.walk(folder):
                self.assertNotIn("mimeinfo.cache", files, root)

    def start_app(self):
        """Starts the installed program and waits until the web app has loaded in its main window."""
        app = AppProcess(self.sandbox, name="installed", executable=self.executable, env=self.desktop_env())
        self._apps.append(app)
        return app, self.web.wait_hello(timeout=START_TIMEOUT)

    def gio(self, *args):
        """`gio` in the sandbox's session, as the desktop runs it."""
        return subprocess.run(["gio", *args], env=dict(self.sandbox.env(), **self.desktop_env()),
                              cwd=self.sandbox.home, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=STEP_TIMEOUT)

    def gio_open(self, link):
        """`gio open`, as a browser hands a link to the desktop."""
        return self.gio("open", link)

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


class UsersListTest(InstalledCase):
    """The user's mimeapps.list is theirs: its mode, its lines and the associations they removed."""

    def test_a_private_list_keeps_its_mode_and_every_line(self):
        defaults = read(self.mimeapps)  # the browser's, in [Default Applications]
        more = b"\n# mine alone\n[Added Associations]\ntext/plain=editor.desktop;\n"
        with open(self.mimeapps, "ab") as f:
            f.write(more)
        os.chmod(self.mimeapps, 0o600)

        self.app, _ = self.start_app()
        self.wait_registered()
        self.assertEqual(read(self.mimeapps), defaults + OUR_DEFAULT.encode() + more)
        self.assertEqual(oct(os.stat(self.mimeapps).st_mode & 0o7777), oct(0o600))
        mime = self.gio("mime", "x-scheme-handler/vemra-desktop")
        self.assertIn("Default application for", mime.stdout)
        self.assertIn(ENTRY_NAME, mime.stdout)

    def test_an_association_the_user_removed_gets_no_default(self):
        with open(self.mimeapps, "a") as f:
            f.write("\n[Removed Associations]\nx-scheme-handler/vemra-desktop=other-handler.desktop;%s;\n" % ENTRY_NAME)
        before = read(self.mimeapps)
        before_inode = os.stat(self.mimeapps).st_ino

        self.app, _ = self.start_app()
        # The entry and icons come after the defaults: once they are there, the list is done with.
        self.wait_registered()
        mime = self.gio("mime", "x-scheme-handler/vemra-desktop")
        self.assertEqual(mime.returncode, 0, mime.stderr)
        self.assertNotIn(ENTRY_NAME, mime.stdout)
        self.assertIn("No default applications for", mime.stdout)
        self.assertNotEqual(self.gio_open("vemra-desktop://open?path=/elsewhere").returncode, 0)
        self.assertEqual(read(self.mimeapps), before)
        self.assertEqual(os.stat(self.mimeapps).st_ino, before_inode, "not even rewritten")
        self.assertTrue(self.app.alive())


class SpacedPrefixTest(InstalledCase):
    """An install into a prefix with a space whose share folder the desktop reads (XDG_DATA_DIRS
    names it, as for a system-wide install): the entry `cmake --install` wrote is the one GIO uses."""

    def install_prefix(self):
        return os.path.join(self.sandbox.dir, "opt", "Vemra Apps", "vemra")

    def desktop_env(self):
        return {"XDG_DATA_DIRS": os.path.join(self.install_prefix(), "share") + ":/usr/local/share:/usr/share"}

    def test_links_reach_the_program_through_the_installed_entry(self):
        self.app, hello = self.start_app()
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        wait_for(lambda: OUR_DEFAULT.encode() in (read(self.mimeapps) or b""), STEP_TIMEOUT, interval=0.1,
                 what="the scheme's default in %s" % self.mimeapps)
        self.assertFalse(os.path.exists(self.entry), "the installed entry is read where it is")

        with open(os.path.join(PAGES, "agent.html"), "rb") as f:
            self.web.files[SETTINGS_PATH] = (f.read(), "text/html; charset=utf-8", [])
        self.assert_opened("vemra-desktop://open?path=" + SETTINGS_PATH)
        hello = self.web.wait_hello(after=1, timeout=STEP_TIMEOUT)
        self.assertEqual(hello["location"], WEB_ORIGIN + SETTINGS_PATH, "the running program loads the link's page")
        self.assertTrue(self.app.alive())
        self.assertNotIn("vemra: could not register", self.app.log())
        # Quoted as the desktop entry format asks, as the program's own entry would be.
        installed = read(os.path.join(self.prefix, "share", "applications", ENTRY_NAME)).decode()
        self.assertIn('\nExec="%s" %%u\n' % self.executable, installed)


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
