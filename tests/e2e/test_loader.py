"""The loader page of the real application: probe, hand-over, trouble and offline screens."""
import os
import subprocess
import threading
import time
import unittest

from harness import E2ECase, START_TIMEOUT, STEP_TIMEOUT, WEB_ORIGIN, wait_for, xdotool

RETRY_PERIOD = 15.0
# Slack on top of the retry period for the probe itself, the page load and a loaded machine.
SLACK = 10.0
QUICK_ASK_TITLE = "Ask Mirl"


class LoaderCase(E2ECase):
    """What the tests with and without a network share."""

    def check_no_server_then_back(self):
        self.web.stop()
        app = self.launch()
        main = self.main_window(app)
        screen, _ = self.wait_screen(main, {"trouble", "offline"}, START_TIMEOUT)
        self.shot("1-" + screen)

        self.web.start()
        started = time.monotonic()
        hello = self.web.wait_hello(timeout=RETRY_PERIOD + SLACK)
        self.assertLessEqual(time.monotonic() - started, RETRY_PERIOD + SLACK)
        # The probe cannot tell a missing network from a missing server: with the system online
        # the loader blames the server.
        self.assertEqual(screen, "trouble" if hello["onLine"] else "offline")
        self.assertEqual(len(self.web.probes()), 1, "the first probe that reaches the server hands over")
        self.wait_screen(main, {"web-app"})
        self.shot("2-web-app")
        return hello


class LoaderTest(LoaderCase):

    def test_loader_probes_then_hands_over_to_the_web_origin(self):
        # /login holds its answer, so the loader can be seen while its probe waits.
        gate = threading.Event()
        self.addCleanup(gate.set)
        self.web.login_gate = gate
        app = self.launch()
        main = self.main_window(app)
        wait_for(self.web.probes, START_TIMEOUT, what="the loader's probe (HEAD /login)")
        self.wait_screen(main, {"loading"})
        self.shot("1-loader")
        self.assertEqual(self.web.hellos(), [], "the web app is not loaded before the probe answers")

        gate.set()
        hello = self.web.wait_hello()
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        self.assertEqual(hello["bridge"], "object")
        self.assertTrue(hello["top"])
        # Replaced, not pushed: no history entry leads back to the loader.
        self.assertEqual(hello["historyLength"], 1)
        self.assertEqual(len(self.web.probes()), 1, "one probe, then the hand-over")
        self.wait_screen(main, {"web-app"})
        self.shot("2-web-app")

        info = self.web.run("return await window.__VEMRA__.invoke('app_info')")
        self.assertTrue(info["ok"], info)
        shortcut = info["value"].get("quickAskShortcut")
        self.assertIn(shortcut, ("⌥⇧Space", None))
        self.assertEqual(info["value"], {"version": "1.0.0", "platform": "mac", "keepInBackground": True,
                                         "quickAskShortcut": shortcut})
        self.assertEqual(list(info["value"]), ["version", "platform", "keepInBackground", "quickAskShortcut"])

        # The answer must match what the desktop does: with the shortcut registered, pressing it
        # shows the Quick Ask window; without, nothing appears.
        xdotool("key", "alt+shift+space")
        quick_ask = lambda: [w for w in self.display.windows_of(app.pid, QUICK_ASK_TITLE)
                             if self.display.is_viewable(w)]
        if shortcut is not None:
            bar = wait_for(quick_ask, STEP_TIMEOUT, what="the Quick Ask window after the shortcut")[0]
            # Painted: its page draws a light bar (the window is black until then). The bar's page
            # may resize it right after it is shown, so each look reads the size again, and a look
            # that misses the window while it changes is a look that saw no paint yet.
            def painted():
                attrs = self.display.attributes(bar)
                pixel = attrs and self.display.pixels(bar, 200, attrs.height // 2, 1, 1)
                return pixel is not None and min(pixel[0]) > 0xC0
            wait_for(painted, STEP_TIMEOUT, what="the Quick Ask page to be painted")
            self.shot("3-quick-ask")
        else:
            # The application handles X events in order: once it has acted on a close of the main
            # window sent after the press, it has handled the press too.
            self.display.send_delete(main)
            wait_for(lambda: not self.display.is_viewable(main), STEP_TIMEOUT,
                     what="the main window to be hidden by its close")
            self.assertEqual(quick_ask(), [])

    def test_trouble_screen_retries_every_15_seconds_and_hands_over_when_the_origin_recovers(self):
        self.web.login_status = 503
        app = self.launch()
        main = self.main_window(app)
        wait_for(self.web.probes, START_TIMEOUT, what="the first probe")
        screen, details = self.wait_screen(main, {"trouble"})
        self.shot("1-trouble")

        # "Retry" probes at once, long before the 15 s timer would.
        before = len(self.web.probes())
        icon, button = details["colour_bands"][0], details["colour_bands"][-1]
        self.assertGreater(button[0], icon[1], "the Retry button is below the icon")
        # The button is centred in the page, so in the window.
        width = self.display.attributes(main).width
        self.click(main, width // 2, (button[0] + button[1]) // 2)
        wait_for(lambda: len(self.web.probes()) > before, 5.0, what="a probe right after Retry")
        self.wait_screen(main, {"trouble"})

        # The automatic retry comes 15 s after the previous probe's answer.
        last = self.web.probes()[-1]
        wait_for(lambda: len(self.web.probes()) > before + 1, RETRY_PERIOD + SLACK, what="the automatic retry")
        interval = self.web.probes()[before + 1] - last
        self.assertGreaterEqual(interval, RETRY_PERIOD - 0.5)
        self.assertLessEqual(interval, RETRY_PERIOD + 5.0)
        self.assertEqual(self.web.hellos(), [], "the web app is never loaded while the origin is in trouble")
        self.shot("2-still-trouble")

        # The origin recovers: the next retry hands over, within one period.
        changed = time.monotonic()
        probes_before = len(self.web.probes())
        self.web.login_status = 200
        hello = self.web.wait_hello(timeout=RETRY_PERIOD + SLACK)
        self.assertLessEqual(time.monotonic() - changed, RETRY_PERIOD + SLACK)
        self.assertEqual(len(self.web.probes()), probes_before + 1, "the first probe after the change hands over")
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        self.wait_screen(main, {"web-app"})
        self.shot("3-web-app")

    def test_no_server_shows_the_offline_rules_and_hands_over_once_it_is_back(self):
        self.check_no_server_then_back()

@unittest.skipUnless(os.environ.get("VEMRA_E2E_PRIVATE_NETWORK") == "1",
                     "needs a network namespace with loopback only (run.py --private-network)")
class PrivateNetworkLoaderTest(LoaderCase):
    """Without any network but loopback the system reports no connection: the offline screen,
    and the "online" event when a default route appears."""

    def test_no_server_shows_the_offline_rules_and_hands_over_once_it_is_back(self):
        hello = self.check_no_server_then_back()
        self.assertFalse(hello["onLine"], "no network outside loopback")

    def test_network_coming_back_probes_at_once(self):
        self.web.stop()
        app = self.launch()
        main = self.main_window(app)
        self.wait_screen(main, {"offline"}, START_TIMEOUT)
        # The first attempt has just ended; its retry timer fires about 15 s from now.
        offline_seen = time.monotonic()
        self.shot("1-offline")
        self.web.start()
        # A default route (over loopback is enough): the system reports a connection, WebKit
        # fires "online", and the loader probes without waiting for its timer.
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default"], timeout=30)
        hello = self.web.wait_hello(timeout=RETRY_PERIOD + SLACK)
        probe = self.web.probes()[0]
        self.assertLess(probe - offline_seen, RETRY_PERIOD - 5.0, "probed on the online event, not the timer")
        self.assertTrue(hello["onLine"])
        self.wait_screen(main, {"web-app"})
        self.shot("2-web-app")


if __name__ == "__main__":
    unittest.main()
