"""Faults a user can meet while the application runs: its web process dies, the settings file is
damaged, the Secret Service goes away in the middle of a sign-in or hangs, the web origin drops its
connections. The application survives each and behaves as it would without the fault where it
can."""
import os
import re
import shutil
import signal
import stat
import subprocess
import time
import unittest

import test_signin
from faults_bus import use_private_bus
from faults_server import MODES, DroppingServer
from harness import APP, START_TIMEOUT, STEP_TIMEOUT, WEB_HOST, WEB_ORIGIN, WEB_PORT, AppProcess, E2ECase, processes, wait_for
from hung_secrets import HungSecretService

WEB_PROCESS = "WebKitWebProces"  # /proc/<pid>/comm keeps 15 characters
PROBE_TIMEOUT = 8.0  # the probe's own time-out: an answer sooner came from the fault, not from it


def descendants(pid):
    """Pids of the processes below pid, with their names."""
    children = {}
    for child, name, parent, _group in processes():
        children.setdefault(parent, []).append((child, name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


def web_processes(app):
    return sorted(pid for pid, comm in descendants(app.pid) if comm == WEB_PROCESS)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# The log line of an end of the main window's web process: how it ended, and what follows.
ENDED = re.compile(r'^vemra: the web process of window "main" (.+?); (.+)$', re.M)
# The pauses before the second and third reload, and how many ends within a minute stop them.
PAUSES = (2.0, 4.0)
ENDS_THAT_STOP = 4
# Memory the main window's page takes, so that its web process can be told from the Quick Ask
# window's.
BALLAST_BYTES = 64 << 20


class WebProcessCrashTest(E2ECase):

    def test_killed_web_process_brings_the_web_app_back(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.wait_screen(main, {"web-app"})
        # Twice: the reloaded page's own web process can die as well.
        for crash in (1, 2):
            with self.subTest(crash=crash):
                victims = wait_for(lambda: web_processes(app), STEP_TIMEOUT, what="the app's web processes")
                for pid in victims:
                    os.kill(pid, signal.SIGKILL)
                hello = self.web.wait_hello(timeout=STEP_TIMEOUT, after=crash)
                self.assertEqual(hello["location"], WEB_ORIGIN + "/")
                self.assertEqual(hello["bridge"], "object")
                self.assertTrue(app.alive(), "the application keeps running")
                self.assertTrue(set(web_processes(app)).isdisjoint(victims), "new web processes serve the page")
                info = self.web.run("return await window.__VEMRA__.invoke('app_info')")
                self.assertTrue(info["ok"], info)
                self.assertEqual(info["value"]["version"], "1.0.0")
                self.wait_screen(main, {"web-app"})
                self.shot("%d-reloaded" % crash)
        # The first end reloads at once, the second after a pause.
        self.assertEqual([what for _, what in ENDED.findall(app.log())], ["reloading now", "reloading in 2 s"])

    def main_web_process(self, app):
        """The web process of the main window's page. Both windows share one at first; once one
        has been restarted each window has its own, and main's is the one that grows when its
        page takes memory."""
        before = {pid: resident_kib(pid) for pid in wait_for(lambda: web_processes(app), STEP_TIMEOUT,
                                                             what="the app's web processes")}
        if len(before) == 1:
            return next(iter(before))
        self.web.value("window.e2eBallast = new Uint8Array(%d).fill(1); return true;" % BALLAST_BYTES)
        growth = {pid: resident_kib(pid) - kib for pid, kib in before.items() if os.path.exists("/proc/%d" % pid)}
        pid = max(growth, key=growth.get)
        self.assertGreater(growth[pid], BALLAST_BYTES // 1024 // 2, "one web process holds the page: %r" % growth)
        return pid

    def test_a_page_that_keeps_ending_its_web_process_is_reloaded_a_few_times_then_shows_trouble(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.wait_screen(main, {"web-app"})

        kills = []
        for end in range(1, ENDS_THAT_STOP + 1):
            victim = self.main_web_process(app)
            kills.append(time.time())
            os.kill(victim, signal.SIGKILL)
            if end == ENDS_THAT_STOP:
                break
            hello = self.web.wait_hello(timeout=STEP_TIMEOUT, after=end)
            self.assertEqual(hello["location"], WEB_ORIGIN + "/")
            if end > 1:
                pause = PAUSES[end - 2]
                self.assertGreaterEqual(hello["receivedAt"] - kills[-1], pause, "reload %d waits its pause" % end)
        self.assertLess(kills[-1] - kills[0], 60.0, "the ends came within a minute")

        # The fourth end within the minute: no more reloads; the loader's trouble screen instead.
        _, details = self.wait_screen(main, {"trouble"})
        self.shot("1-trouble")
        self.assertEqual(len(self.web.hellos()), ENDS_THAT_STOP, "the first load and three reloads")
        self.assertEqual([what for _, what in ENDED.findall(app.log())],
                         ["reloading now", "reloading in 2 s", "reloading in 4 s",
                          "stopped reloading: it ended 4 times within 60 s"])
        self.assertTrue(app.alive())

        # "Retry" hands the window to the web app again; it is the next page to say hello, so
        # nothing was reloaded while the trouble screen was up.
        button = details["colour_bands"][-1]
        self.click(main, self.display.attributes(main).width // 2, (button[0] + button[1]) // 2)
        hello = self.web.wait_hello(timeout=STEP_TIMEOUT, after=ENDS_THAT_STOP)
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        self.wait_screen(main, {"web-app"})
        self.shot("2-retried")

        # Still within the minute: the next end goes straight to the trouble screen.
        victim = self.main_web_process(app)
        self.assertLess(time.time() - kills[1], 60.0, "the last four ends come within a minute")
        os.kill(victim, signal.SIGKILL)
        self.wait_screen(main, {"trouble"})
        self.assertEqual(len(self.web.hellos()), ENDS_THAT_STOP + 1)
        self.assertEqual(ENDED.findall(app.log())[-1][1], "stopped reloading: it ended 4 times within 60 s")
        self.shot("3-trouble-again")


def _can_drop_file_access():
    """Whether setpriv can take a root process's right to read any file (the tests run as root, and
    root reads a mode-000 file)."""
    if shutil.which("setpriv") is None:
        return False
    probe = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vemra-e2e-cap-probe-%d" % os.getpid())
    with open(probe, "w") as f:
        f.write("x")
    os.chmod(probe, 0)
    try:
        done = subprocess.run([*_NO_FILE_ACCESS, "cat", probe], capture_output=True, timeout=30)
        return done.returncode != 0
    finally:
        os.remove(probe)


# Without these capabilities root is held to the permission bits like anyone else.
_NO_FILE_ACCESS = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                   "--bounding-set=-dac_override,-dac_read_search"]
GARBAGE = b"\x00\xff\xfe{\"keepInBackground\": false" + bytes(range(256))
WRITTEN_FALSE = b'{\n  "keepInBackground": false\n}'
SAVE_FAILED = "Could not save settings"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SettingsFaultTest(E2ECase):
    """The user chose to quit on close; then settings.json is damaged under the running app."""

    def setUp(self):
        super().setUp()
        self.can_drop = _can_drop_file_access()
        self.path = os.path.join(self.sandbox.app_config_dir, "settings.json")

    def launch_app(self):
        """The application, without root's override of file permissions when that can be had."""
        if not self.can_drop:
            return self.launch()
        app = AppProcess(self.sandbox, argv=[*_NO_FILE_ACCESS[1:], APP], executable=_NO_FILE_ACCESS[0])
        self._apps.append(app)
        return app

    def keep_in_background(self):
        info = self.invoke("app_info")
        self.assertTrue(info["ok"], info)
        return info["value"]["keepInBackground"]

    def set_false(self):
        return self.invoke("set_keep_in_background", "{enabled: false}")

    def remove_settings(self):
        if os.path.isdir(self.path) and not os.path.islink(self.path):
            os.rmdir(self.path)
        elif os.path.lexists(self.path):
            os.remove(self.path)

    # Each fault: puts it in place, and tells whether the fault is still there unchanged.
    def garbage(self):
        with open(self.path, "wb") as f:
            f.write(GARBAGE)
        return lambda: read_bytes(self.path) == GARBAGE

    def directory(self):
        os.mkdir(self.path)
        return lambda: os.path.isdir(self.path) and os.listdir(self.path) == []

    def unreadable(self):
        # It says false, but the application cannot read it.
        with open(self.path, "wb") as f:
            f.write(WRITTEN_FALSE)
        os.chmod(self.path, 0)
        return lambda: stat.S_IMODE(os.stat(self.path).st_mode) == 0 and read_bytes(self.path) == WRITTEN_FALSE

    def named_pipe(self):
        # Nobody writes into it: a reader that waits for data would freeze the window.
        os.mkfifo(self.path)
        return lambda: stat.S_ISFIFO(os.stat(self.path).st_mode)

    def test_damaged_settings_file_means_keep_in_background_and_the_choice_survives(self):
        app = self.launch_app()
        self.web.wait_hello(timeout=START_TIMEOUT)
        main = self.main_window(app)
        self.assertEqual(self.set_false(), {"ok": True, "value": None})
        self.assertFalse(self.keep_in_background())

        # (fault, whether a save can replace it)
        cases = [(self.garbage, True), (self.directory, False), (self.unreadable, True), (self.named_pipe, True)]
        for step, (fault, replaceable) in enumerate(cases, 1):
            with self.subTest(fault=fault.__name__):
                if fault == self.unreadable and not self.can_drop:
                    self.skipTest("cannot take root's override of file permissions here (setpriv)")
                self.assertTrue(self.display.is_viewable(main))
                self.remove_settings()
                unchanged = fault()
                # Read fresh, and damaged means true.
                self.assertTrue(self.keep_in_background())
                self.display.send_delete(main)
                wait_for(lambda: not self.display.is_viewable(main), STEP_TIMEOUT, what="main to be hidden")
                self.assertTrue(self.display.exists(main), "hidden, not destroyed")
                self.assertTrue(app.alive())
                self.assertTrue(unchanged(), "reading leaves the file as it was")
                self.shot("%d-%s-hidden" % (step, fault.__name__))
                self.second_launch("show-%d" % step)
                wait_for(lambda: self.display.is_viewable(main), STEP_TIMEOUT, what="main to be shown")

                # The user sets the choice again.
                if replaceable:
                    self.assertEqual(self.set_false(), {"ok": True, "value": None})
                else:
                    self.assertEqual(self.set_false(), {"ok": False, "error": SAVE_FAILED})
                    self.assertTrue(unchanged(), "a failed save leaves the file as it was")
                    self.assertEqual([n for n in os.listdir(self.sandbox.app_config_dir) if n != "settings.json"
                                      and n.startswith("settings.json")], [], "no temporary file is left behind")
                    self.remove_settings()
                    self.assertEqual(self.set_false(), {"ok": True, "value": None})
                self.assertEqual(read_bytes(self.path), WRITTEN_FALSE)
                self.assertFalse(self.keep_in_background())

        # The choice holds: closing now ends the main window.
        self.display.send_delete(main)
        wait_for(lambda: not self.display.exists(main), STEP_TIMEOUT, what="main to be destroyed")
        self.assertTrue(app.alive(), "the process keeps running without its main window")


ACCESS_REFUSED = "Allow Vemra to access its OS credential store, then try again"
SAVE_REFUSED = "Could not save sign-in in the OS credential store"


class SecretServiceGoneTest(test_signin.SignInSteps, E2ECase):
    """The Secret Service ends between the start of a sign-in and its callback. The test has a bus of
    its own without service activation, so the service stays gone."""

    def setUp(self):
        super().setUp()
        # The keyring, the application and dbus-send of this test all use that bus.
        use_private_bus(self, self.sandbox.dir)
        self.start_sign_in_parts()

    def test_secret_service_gone_before_the_callback(self):
        url = self.begin()
        link = self.callback_link(url)
        self.keyring.proc.kill()
        self.keyring.stop()  # waits until the name has left the bus

        self.launch_with_link(link)
        event = self.wait_event(1)
        self.assertEqual(event, {"event": "vemra:auth-error", "payload": ACCESS_REFUSED})
        self.take_result_once({"kind": "error", "message": ACCESS_REFUSED})
        self.assertEqual(self.auth.requests(test_signin.TOKEN_PATH), [], "nothing is exchanged")
        self.shot("1-error")
        self.assert_still_running()

        # A new sign-in cannot be stored, so the browser is not sent anywhere.
        opened = len(self.sandbox.opened_links())
        self.assertEqual(self.invoke("auth_begin_google"), {"ok": False, "error": SAVE_REFUSED})
        self.assertEqual(self.sandbox.opened_links()[opened:], [])
        self.assertEqual(self.events(), [event], "a failed begin sends no event")
        self.assert_still_running()
        self.assert_no_secrets_logged()


REMOVE_REFUSED = "Could not remove saved sign-in from the OS credential store"
# libsecret gives up on a call after D-Bus's default time-out (25 s); a store or a removal makes up to
# two such calls (the service's properties, then the session or the search) before it fails.
DBUS_TIMEOUT = 25.0


class HungSecretServiceTest(E2ECase):
    """A Secret Service that owns its name and never answers, as a hung keyring daemon (or one
    waiting for the user to type the keyring's password): the sign-in commands wait for it off the
    main loop, so the page's other calls are answered at once. The test has a bus of its own, on
    which nothing can start a real keyring."""

    def setUp(self):
        super().setUp()
        use_private_bus(self, self.sandbox.dir)
        self.secrets = HungSecretService(self.sandbox.dir)
        self.addCleanup(self.secrets.stop)
        self.secrets.start(timeout=STEP_TIMEOUT)
        self.app, _ = self.start_app()

    def test_sign_in_start_and_sign_out_leave_the_page_answering(self):
        # Right after start the main loop is still busy with the first page; measure from a loop
        # that answers app_info quickly, so the time below is the sign-in command's alone.
        wait_for(lambda: self.web.value("""
            const started = performance.now();
            await window.__VEMRA__.invoke("app_info", {});
            return performance.now() - started < 30;
        """), STEP_TIMEOUT, interval=0.2, what="app_info to answer within 30 ms")
        for step, (command, text) in enumerate([("auth_begin_google", SAVE_REFUSED),
                                                ("auth_sign_out", REMOVE_REFUSED)], 1):
            with self.subTest(command=command):
                calls = len(self.secrets.calls())
                opened = len(self.sandbox.opened_links())
                # Both calls go out together; app_info is answered only when the main loop is free.
                timed = self.web.value("""
                    const bridge = window.__VEMRA__;
                    const started = performance.now();
                    window.e2eSignIn = bridge.invoke(%r, {}).then(
                        (value) => ({ok: true, value, at: performance.now() - started}),
                        (error) => ({ok: false, error: String(error), at: performance.now() - started}));
                    const info = await bridge.invoke("app_info", {});
                    return {info, infoAt: performance.now() - started};
                """ % command, timeout=2 * DBUS_TIMEOUT + STEP_TIMEOUT)  # a held main loop shows as a late answer
                self.assertEqual(timed["info"]["platform"], "mac")
                self.assertLess(timed["infoAt"], 1000, "app_info answered %.0f ms after %s" % (timed["infoAt"], command))
                # The application's call reached the service, which holds it.
                wait_for(lambda: len(self.secrets.calls()) > calls, STEP_TIMEOUT, what="a call to the Secret Service")
                self.assertTrue(self.web.value("return window.__VEMRA__.invoke('app_info', {}).then(() => true);"))
                self.shot("%d-%s-waiting" % (step, command))

                outcome = self.web.value("return await window.e2eSignIn;", timeout=2 * DBUS_TIMEOUT + STEP_TIMEOUT)
                self.assertEqual((outcome["ok"], outcome.get("error")), (False, text))
                self.assertGreater(outcome["at"], timed["infoAt"], "the sign-in command answered after app_info")
                # A link the page opens itself reaches the browser after any the command could have
                # opened: only that one arrives.
                after = WEB_ORIGIN + "/after-%d" % step
                self.assertEqual(self.invoke("open_external", "{url: %r}" % after), {"ok": True, "value": None})
                wait_for(lambda: after in self.sandbox.opened_links(), STEP_TIMEOUT, what="the link in the browser")
                self.assertEqual(self.sandbox.opened_links()[opened:], [after], "no browser for the sign-in")
        self.assertTrue(self.app.alive())


ONLINE_CPUS = "/sys/devices/system/cpu/online"


def one_cpu_launch(folder):
    """The executable and arguments that start the application as on a machine with one CPU: in a
    mount namespace of its own, where the kernel's list of online CPUs (which the C library counts)
    reads "0", and pinned to that CPU. Each step execs the next, so the pid is the application's."""
    online = os.path.join(folder, "cpu-online")
    with open(online, "w") as f:
        f.write("0\n")
    script = 'mount --bind "$1" %s && shift && exec taskset --cpu-list 0 "$@"' % ONLINE_CPUS
    return "unshare", ("--mount", "sh", "-c", script, "sh", online, APP)


def seen_cpus(pid):
    """The CPUs the process may run on and the online CPUs it sees, as the kernel lists them ("0-7")."""
    with open("/proc/%d/status" % pid) as f:
        allowed = next(line.split(":", 1)[1].strip() for line in f if line.startswith("Cpus_allowed_list:"))
    with open("/proc/%d/root%s" % (pid, ONLINE_CPUS)) as f:
        return allowed, f.read().strip()


class HungSecretServiceOnOneCpuTest(E2ECase):
    """The hung Secret Service on a machine with one CPU, as the program sees it. The sign-in start
    that waits for the service holds one worker; background work sent beside it still answers at
    once."""

    def setUp(self):
        super().setUp()
        if subprocess.run(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot create a mount namespace here (the tests run as root)")
        use_private_bus(self, self.sandbox.dir)
        self.secrets = HungSecretService(self.sandbox.dir)
        self.addCleanup(self.secrets.stop)
        self.secrets.start(timeout=STEP_TIMEOUT)
        executable, argv = one_cpu_launch(self.sandbox.dir)
        self.app = AppProcess(self.sandbox, executable=executable, argv=argv)
        self._apps.append(self.app)
        self.web.wait_hello(timeout=START_TIMEOUT)

    def test_update_check_beside_a_waiting_sign_in_start_answers_at_once(self):
        self.assertEqual(seen_cpus(self.app.pid), ("0", "0"))
        calls = len(self.secrets.calls())
        timed = self.web.value("""
            const bridge = window.__VEMRA__;
            const started = performance.now();
            window.e2eSignInSettled = false;
            bridge.invoke("auth_begin_google", {}).finally(() => { window.e2eSignInSettled = true; });
            const check = await bridge.invoke("update_check", {}).then(
                (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
            return {check, checkAt: performance.now() - started, signInSettled: window.e2eSignInSettled};
        """, timeout=2 * DBUS_TIMEOUT + STEP_TIMEOUT)  # a held worker shows as a late answer
        self.assertTrue(timed["check"]["ok"], timed["check"])
        self.assertLess(timed["checkAt"], 5000, "update_check answered %.0f ms after auth_begin_google"
                        % timed["checkAt"])
        # The sign-in start was still waiting on the service when the check answered.
        self.assertFalse(timed["signInSettled"])
        wait_for(lambda: len(self.secrets.calls()) > calls, STEP_TIMEOUT, what="a call to the Secret Service")
        self.assertTrue(self.app.alive())


class DroppingOriginTest(E2ECase):
    """The web origin takes the probe's connection and drops it: the loader shows its screen at
    once rather than waiting out the probe's time-out, and reaches the web app once the origin
    answers again."""

    def click_retry(self, window, details):
        button = details["colour_bands"][-1]
        self.click(window, self.display.attributes(window).width // 2, (button[0] + button[1]) // 2)

    def test_dropped_connections_show_the_loader_screen_then_retry_reaches_the_web_app(self):
        # The application starts with nothing listening on the web origin: the test build's
        # start-up look at the test servers' certificates would otherwise be one of the dropped
        # connections. Every probe below is then started by Retry.
        self.web.stop()
        app = self.launch()
        main = self.main_window(app)
        _, details = self.wait_screen(main, {"trouble", "offline"}, START_TIMEOUT)
        dropping = DroppingServer(WEB_HOST, WEB_PORT)
        self.addCleanup(dropping.close)
        screens = []
        for step, mode in enumerate(MODES, 1):
            with self.subTest(mode=mode):
                dropping.set_mode(mode)
                self.click_retry(main, details)
                arrived = dropping.wait_connections(1, mode, STEP_TIMEOUT)[0]
                # Held: the loader waits on its probe.
                self.wait_screen(main, {"loading"})
                dropping.release()
                screen, details = self.wait_screen(main, {"trouble", "offline"})
                self.assertLess(time.monotonic() - arrived, PROBE_TIMEOUT - 0.5,
                                "the drop is the answer; the probe did not wait for its time-out")
                self.assertEqual(len(dropping.connections(mode)), 1, "one connection per probe")
                self.assertTrue(app.alive())
                screens.append(screen)
                self.shot("%d-%s" % (step, mode))
        self.assertEqual(self.web.hellos(), [])

        dropping.close()
        self.web.start()
        self.click_retry(main, details)
        hello = self.web.wait_hello(timeout=STEP_TIMEOUT)
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        self.assertEqual(len(self.web.probes()), 1, "the first probe that reaches the server hands over")
        # Connections that break say nothing about the network: with the system online the loader
        # blames the web origin.
        self.assertEqual(set(screens), {"trouble" if hello["onLine"] else "offline"})
        self.wait_screen(main, {"web-app"})
        self.shot("%d-web-app" % (len(MODES) + 1))


if __name__ == "__main__":
    unittest.main()
