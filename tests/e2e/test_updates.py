"""Signed updates of an installed copy of the test build, from the test feed (127.0.0.4:47443).

A good release is found, announced to the web app, installed in place of the install folder and
started with the same arguments. The exec keeps the process id, so "the old process ends well"
is asserted as: the launched process (our child) never exited (a child that exits stays
unreaped until we poll it, so its pid cannot be taken by another process), and that pid now
runs the new folder's executable, whose page says hello again. Refused releases (bad signature,
cut-short download, paths leaving the folder) and a feed that never answers leave the installed
folder exactly as it was, and the application runs on. The restart leaves through the same exit
as a quit: the window state it saves (a size the user gave the main window) is what the new
process comes up with. An install folder the program cannot replace fails the install before the
archive is requested. At start, what an interrupted install left beside the folder goes, and a
folder the user named the same way stays.
"""
import json
import os
import shutil
import tempfile
import time
import unittest

from harness import MAIN_TITLE, START_TIMEOUT, STEP_TIMEOUT, AppProcess, E2ECase, wait_for, xdotool
from updates_feed import FEED_ORIGIN, Feed, StalledFeed, archive_path, platform_key
from updates_release import (MARKER, RELEASE_VERSION, install_test_build, make_archive, make_key, manifest, sign,
                             stage_release, tree_digest)

INSTALL_FAILED = "Update could not be installed. Vemra will keep running."
CHECK_FAILED = "Could not check for updates"
FOUND = {"available": True, "version": RELEASE_VERSION}
CHECK_TIMEOUT = 30.0  # the updater's bound on the manifest request
# The file an install writes first into the folder it unpacks into: the updater's own folders hold it.
FRESH_FOLDER_MARK = ".vemra-update-folder"
# Run by `sh -c` in a mount namespace of the program's own: $1 read-only, then exec of $2.
READ_ONLY_THEN_EXEC = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"'
INSTALL_TIMEOUT = 120.0  # download, unpack and swap of a ~50 MB archive on a loaded machine


class UpdateCase(E2ECase):
    """The test build installed into <sandbox>/opt/vemra, and a folder for release files."""

    def setUp(self):
        super().setUp()
        self.opt = os.path.join(self.sandbox.dir, "opt")
        self.install_dir = install_test_build(os.path.join(self.opt, "vemra"))
        self.executable = os.path.join(self.install_dir, "bin", "vemra")
        self.work = tempfile.mkdtemp(prefix="release-", dir=self.sandbox.dir)

    def launch_installed(self, read_only=None):
        """read_only: a folder the program sees read-only (the tests run as root, whom the
        permission bits do not stop), through a bind mount in a mount namespace of its own; the
        program is exec'd in place of the wrapper, so its pid is the launched one."""
        if read_only is None:
            app = AppProcess(self.sandbox, executable=self.executable)
        else:
            # Another user may mount in a user namespace of its own (its uid kept, for the bus).
            user = [] if os.geteuid() == 0 else ["--user", "--map-current-user"]
            app = AppProcess(self.sandbox, executable="unshare",
                             argv=[*user, "--mount", "--propagation", "private", "sh", "-c", READ_ONLY_THEN_EXEC,
                                   "sh", read_only, self.executable])
        self._apps.append(app)
        return app, self.web.wait_hello(timeout=START_TIMEOUT)

    def invoke(self, command, timeout=STEP_TIMEOUT):
        return self.web.run("return await window.__VEMRA__.invoke(%r);" % command, timeout=timeout)

    def assert_runs_on(self, app, hellos=1):
        """The same process, the same page (no reload), and its bridge answers."""
        self.assertTrue(app.alive(), "the application runs on")
        info = self.invoke("app_info")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["version"], "1.0.0")
        self.assertEqual(len(self.web.hellos()), hellos, "the page was not reloaded")

    def serve_release(self, feed, archive, minisig, truncate=False):
        feed.manifest = manifest(FEED_ORIGIN + archive_path(), minisig, platform_key())
        feed.archive = archive
        feed.truncate = truncate


class SignedUpdateTest(UpdateCase):

    def setUp(self):
        super().setUp()
        self.feed = Feed()
        self.feed.start()
        self.addCleanup(self.feed.stop)
        self.stage = stage_release(self.install_dir, os.path.join(self.work, "stage"))

    def test_found_announced_installed_and_restarted(self):
        self.serve_release(self.feed, *self.signed(make_archive(self.stage)))
        old_inode = os.stat(self.executable).st_ino
        app, hello = self.launch_installed()

        self.web.value("""
            window.e2eUpdates = [];
            await window.__VEMRA__.listen("vemra:update-ready", (event) => window.e2eUpdates.push(event.payload));
            return true;
        """)
        check = self.invoke("update_check", timeout=CHECK_TIMEOUT + 10)
        self.assertEqual((check["ok"], check.get("value")), (True, FOUND), check)
        events = wait_for(lambda: self.web.value("return window.e2eUpdates;"), STEP_TIMEOUT,
                          what="vemra:update-ready in the page")
        self.assertEqual(events, [{"version": RELEASE_VERSION}] * len(events))

        # A width of the user's own, which only the exit work saves (the height stays: the page's
        # minimum, the menu bar and the title bar leave little room below it on this screen).
        old_main = self.main_window(app)
        first = window_size(self.display, old_main)
        width = first[0] - 250
        xdotool("windowsize", str(old_main), str(width), str(first[1]))
        size = wait_for(lambda: settled_size(self.display, old_main, first), STEP_TIMEOUT,
                        what="the main window resized")
        self.assertLess(size[0], first[0])
        state_file = os.path.join(self.sandbox.data, "io.vemra.desktop", ".window-state.json")
        install_requested = time.time()

        # Successful installs never answer: the process is replaced. Started, not awaited.
        self.web.value("window.__VEMRA__.invoke('update_install'); return true;")
        restarted = self.web.wait_hello(after=1, timeout=INSTALL_TIMEOUT + START_TIMEOUT)
        self.assertNotEqual(restarted["page"], hello["page"])
        self.assertTrue(app.alive(), "the launched process never exited")

        # The exit work ran before the new executable started: the window state was written, and
        # the new main window came up with the size the old one had.
        self.assertGreaterEqual(os.stat(state_file).st_mtime, install_requested - 1)
        with open(state_file) as f:
            self.assertIn("main", json.load(f))
        # The old image's windows went with its X connection at the exec; the page that said
        # hello again lives in the new process's main window.
        new_main = self.main_window(app)
        self.assertEqual(window_size(self.display, new_main), size)

        # The pid runs the executable of the swapped-in folder, with the same arguments.
        exe = "/proc/%d/exe" % app.pid
        self.assertEqual(os.readlink(exe), self.executable)
        self.assertEqual(os.stat(exe).st_ino, os.stat(self.executable).st_ino)
        self.assertNotEqual(os.stat(self.executable).st_ino, old_inode, "a new file, not the old one")
        with open("/proc/%d/cmdline" % app.pid, "rb") as f:
            self.assertEqual(f.read(), self.executable.encode() + b"\0")

        # The folder holds the release's content exactly, and nothing is left beside it.
        with open(os.path.join(self.install_dir, MARKER)) as f:
            self.assertEqual(f.read(), RELEASE_VERSION + "\n")
        self.assertEqual(content(self.install_dir), content(self.stage))
        self.assertEqual(os.listdir(self.opt), ["vemra"])
        self.assertEqual(len(self.feed.requests(archive_path())), 1)

        # The new process's bridge answers.
        info = self.invoke("app_info")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["page"], restarted["page"])
        self.shot("restarted")

    def test_refused_releases_leave_the_install_untouched(self):
        good = make_archive(self.stage)
        good_signature = sign(good, self.work)
        keys = tempfile.mkdtemp(prefix="other-key-", dir=self.work)
        other_signature = sign(good, keys, key=make_key(keys))
        tampered = bytearray(good)
        tampered[len(tampered) // 2] ^= 0x01
        outside = os.path.join(self.sandbox.dir, "escaped-absolute")
        archive_name = os.path.basename(archive_path())
        # (name, archive served, its .minisig, cut short, the cause the log names)
        cases = [
            ("tampered archive", bytes(tampered), good_signature, False,
             "The signature check of the archive %s failed" % archive_name),
            ("signed by another key", good, other_signature, False,
             "The signature check of the archive %s failed" % archive_name),
            ("truncated download", good, good_signature, True, "Downloading the archive %s failed" % archive_name),
            ("a ../ path", *self.signed(make_archive(self.stage, [("../escaped-parent", b"x")])), False,
             "a path outside its own folder"),
            ("an absolute path", *self.signed(make_archive(self.stage, [(outside, b"x")])), False,
             "a path outside its own folder"),
        ]
        before = tree_digest(self.install_dir)
        app, _ = self.launch_installed()
        for name, archive, minisig, truncate, cause in cases:
            with self.subTest(case=name):
                logged = install_failures(app)
                self.serve_release(self.feed, archive, minisig, truncate)
                fetched = len(self.feed.requests(archive_path()))
                check = self.invoke("update_check", timeout=CHECK_TIMEOUT + 10)
                self.assertEqual((check["ok"], check.get("value")), (True, FOUND), check)
                install = self.invoke("update_install", timeout=INSTALL_TIMEOUT)
                self.assertEqual((install["ok"], install.get("errorType"), install.get("error")),
                                 (False, "string", INSTALL_FAILED))
                self.assertEqual(len(self.feed.requests(archive_path())), fetched + 1, "the archive was fetched")
                self.assertEqual(tree_digest(self.install_dir), before)
                self.assertEqual(os.listdir(self.opt), ["vemra"], "nothing left or written beside the install")
                self.assertFalse(os.path.lexists(outside))
                self.assert_runs_on(app)
                # One line on standard error for the failure, with its cause.
                new_lines = install_failures(app)[len(logged):]
                self.assertEqual(len(new_lines), 1, new_lines)
                self.assertIn(cause, new_lines[0])

    def test_an_install_folder_it_cannot_replace_fails_before_the_download(self):
        """The installed program on a read-only install folder, as an administrator's install is to
        a user: the install fails at once, with the cause in the log, and the archive is never
        requested."""
        self.serve_release(self.feed, *self.signed(make_archive(self.stage)))
        before = tree_digest(self.install_dir)
        app, _ = self.launch_installed(read_only=self.install_dir)
        check = self.invoke("update_check", timeout=CHECK_TIMEOUT + 10)
        self.assertEqual((check["ok"], check.get("value")), (True, FOUND), check)
        logged = install_failures(app)
        install = self.invoke("update_install", timeout=INSTALL_TIMEOUT)
        self.assertEqual((install["ok"], install.get("errorType"), install.get("error")),
                         (False, "string", INSTALL_FAILED))
        # The answer comes after any download would have started.
        self.assertEqual(self.feed.requests(archive_path()), [], "the archive was requested")
        new_lines = install_failures(app)[len(logged):]
        self.assertEqual(len(new_lines), 1, new_lines)
        self.assertIn("The folder %s cannot be replaced: it cannot be written (Read-only file system)"
                      % self.install_dir, new_lines[0])
        self.assertEqual(tree_digest(self.install_dir), before)
        self.assertEqual(os.listdir(self.opt), ["vemra"], "nothing left or written beside the install")
        self.assert_runs_on(app)

    def signed(self, archive):
        return archive, sign(archive, self.work)


class LeftoversTest(UpdateCase):

    def test_start_removes_what_an_interrupted_install_left_and_nothing_else(self):
        """A crash during an unpack leaves <install>.update-XXXXXX, marked as the unpacking marks it
        before anything else; the next start removes it. A folder the user named so, without the
        mark, stays with everything in it."""
        leftover = os.path.join(self.opt, "vemra.update-Ab3xZ9")
        os.makedirs(os.path.join(leftover, "bin"))
        with open(os.path.join(leftover, FRESH_FOLDER_MARK), "wb"):
            pass
        with open(os.path.join(leftover, "bin", "vemra"), "wb") as f:
            f.write(b"cut short")
        backup = os.path.join(self.opt, "vemra.update-backup")
        shutil.copytree(self.install_dir, backup, symlinks=True)
        backup_before = tree_digest(backup)
        neighbours = ["vemra.update-notes", "vemra-data", "other.update-Ab3xZ9"]
        for name in neighbours:
            os.makedirs(os.path.join(self.opt, name))
        app, _ = self.launch_installed()
        # The start's first check comes after the removal; no feed answers here, so it fails
        # and says so.
        wait_for(lambda: "vemra: could not check for updates: " in app.log(), CHECK_TIMEOUT + 10,
                 what="the first check's failure in the log")
        self.assertEqual(sorted(os.listdir(self.opt)), sorted(["vemra", "vemra.update-backup"] + neighbours))
        self.assertEqual(tree_digest(backup), backup_before)
        self.assert_runs_on(app)


class StalledFeedTest(UpdateCase):

    def test_a_feed_that_never_answers_fails_the_check_in_time(self):
        stalled = StalledFeed()
        stalled.start()
        self.addCleanup(stalled.stop)
        before = tree_digest(self.install_dir)
        app, _ = self.launch_installed()
        started = time.monotonic()
        check = self.invoke("update_check", timeout=CHECK_TIMEOUT + 30)
        elapsed = time.monotonic() - started
        self.assertEqual((check["ok"], check.get("error")), (False, CHECK_FAILED), check)
        # Held for the updater's whole time-out, and answered soon after it.
        self.assertGreaterEqual(elapsed, CHECK_TIMEOUT - 1)
        self.assertLess(elapsed, CHECK_TIMEOUT + 8)
        self.assertTrue([t for t in stalled.accepted() if t >= started], "the check reached the feed")
        self.assertEqual(tree_digest(self.install_dir), before)
        self.assert_runs_on(app)


def install_failures(app):
    """The application's log lines for failed installs of the release."""
    prefix = "vemra: the update to %s could not be installed: " % RELEASE_VERSION
    return [line for line in app.log().splitlines() if line.startswith(prefix)]


def window_size(display, window):
    attrs = display.attributes(window)
    return None if attrs is None else (attrs.width, attrs.height)


def settled_size(display, window, before):
    """The window's size once it differs from before and holds for a moment, else None."""
    size = window_size(display, window)
    if size is None or size == before:
        return None
    time.sleep(0.3)
    return size if window_size(display, window) == size else None


def content(root):
    """The tree's paths, types, sizes and content hashes (no inodes or permission bits)."""
    return [(path, kind, size, data) for path, _, kind, _, size, data in tree_digest(root)]


if __name__ == "__main__":
    unittest.main()
