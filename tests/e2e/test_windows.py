"""The main window's life: a second launch brings it forward, closing it hides or destroys it."""
import time
import unittest

from harness import E2ECase, STEP_TIMEOUT, wait_for


class WindowsTest(E2ECase):

    def second_launch(self, name, argv=()):
        """Starts the application again; returns (exit status, seconds until it ended)."""
        started = time.monotonic()
        second = self.launch(name, argv)
        status = second.wait(timeout=STEP_TIMEOUT)
        return status, time.monotonic() - started

    def close(self, window):
        self.display.send_delete(window)

    def test_second_launch_exits_and_brings_the_hidden_main_window_forward(self):
        app, _ = self.start_app()
        main = self.main_window(app)
        self.close(main)
        wait_for(lambda: not self.display.is_viewable(main), STEP_TIMEOUT, what="main to be hidden")
        self.assertNotEqual(self.display.focus(), main)
        self.shot("1-hidden")

        status, seconds = self.second_launch("second", ["vemra-desktop://open/ignored"])
        self.assertEqual(status, 0)
        self.assertLess(seconds, 1.0, "the second launch hands over and ends at once")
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
                    self.assertEqual(self.second_launch("show-%d" % step)[0], 0)
                    wait_for(lambda: self.display.is_viewable(main), STEP_TIMEOUT, what="main to be shown")
                else:
                    wait_for(lambda: not self.display.exists(main), STEP_TIMEOUT, what="main to be destroyed")
                    self.shot("%d-destroyed" % step)
                    # The hidden Quick Ask window (and the status-bar item) keep the process alive.
                    self.assertTrue(app.alive(), "the process keeps running without its main window")
                    # Later show requests find no main window and do nothing.
                    self.assertEqual(self.second_launch("after-destroy")[0], 0)
                    self.assertTrue(app.alive())
                    self.assertEqual([w for w in self.display.windows_of(app.pid) if self.display.is_viewable(w)], [])


if __name__ == "__main__":
    unittest.main()
