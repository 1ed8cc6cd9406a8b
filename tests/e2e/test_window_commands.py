"""The platform's window and event commands from the web app, on the real window under a real
window manager: the maximised toggle, dragging, background colour and theme, and what the web
app is refused. Run on a screen the main window fits on (run.py --screen=1920x1080): metacity
maximises a window larger than the screen when it maps it."""
import unittest

from harness import ACL_REFUSAL, E2ECase, STEP_TIMEOUT, wait_for, xdotool

MAXIMIZED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")


class WindowCommandsTest(E2ECase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.app, self.hello = self.start_app()
        self.main = self.main_window(self.app)

    def invoke(self, command, args="{}"):
        return self.web.run("return await window.__VEMRA__.invoke(%r, %s);" % (command, args))

    def assert_null(self, command, args="{}"):
        outcome = self.invoke(command, args)
        self.assertEqual((outcome["ok"], outcome.get("value"), outcome.get("error")), (True, None, None), command)

    def maximized(self):
        state = self.display.property(self.main, "_NET_WM_STATE") or []
        return all(self.display.atom(name) in state for name in MAXIMIZED)

    def pixel(self, x, y):
        row = self.display.pixels(self.main, x, y, 1, 1)
        return tuple(row[0][:3]) if row else None

    def test_toggle_maximize_maximises_then_restores(self):
        width = self.display.attributes(self.main).width
        self.assertFalse(self.maximized())
        self.assert_null("window.toggle_maximize")
        wait_for(self.maximized, STEP_TIMEOUT, what="_NET_WM_STATE to say maximised")
        self.assertGreater(self.display.attributes(self.main).width, width)
        self.shot("maximised")
        self.assert_null("window.toggle_maximize")
        wait_for(lambda: not self.maximized(), STEP_TIMEOUT, what="_NET_WM_STATE to drop maximised")
        wait_for(lambda: self.display.attributes(self.main).width == width, STEP_TIMEOUT,
                 what="the width from before")

    def test_background_colour_and_theme_answer_null_and_apply(self):
        # The page lets the web view's background show through.
        self.web.value("document.documentElement.style.background = 'transparent';"
                       "document.body.style.background = 'transparent'; return true;")
        attrs = self.display.attributes(self.main)
        spot = (attrs.width // 2, attrs.height * 3 // 4)  # inside the page, below its text
        self.assert_null("window.set_background_color", '{"color": [200, 30, 40]}')
        wait_for(lambda: self.pixel(*spot) == (200, 30, 40), STEP_TIMEOUT, what="the red background")
        self.shot("background")
        self.assert_null("window.set_background_color", '{"color": null}')
        wait_for(lambda: self.pixel(*spot) == (255, 255, 255), STEP_TIMEOUT, what="the default white background")
        refused = self.invoke("window.set_background_color", '{"color": [256, 0, 0]}')
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith(
            "invalid args `color` for command `window.set_background_color`"), refused)

        # The page's colour scheme follows the theme (the desktop's here is light).
        dark = "return matchMedia('(prefers-color-scheme: dark)').matches;"
        self.assertFalse(self.web.value(dark))
        for theme, is_dark in (('"dark"', True), ('"light"', False), ('"dark"', True), ("null", False)):
            with self.subTest(theme=theme):
                self.assert_null("window.set_theme", '{"theme": %s}' % theme)
                wait_for(lambda: self.web.value(dark) == is_dark, STEP_TIMEOUT,
                         what="prefers-color-scheme to follow %s" % theme)
        refused = self.invoke("window.set_theme", '{"theme": "blue"}')
        self.assertEqual((refused["ok"], refused["error"]),
                         (False, 'invalid args `theme` for command `window.set_theme`: '
                                 'expected "light", "dark" or null'))

    def test_start_dragging_moves_the_window_while_the_button_is_held(self):
        x, y = self.display.root_position(self.main)
        attrs = self.display.attributes(self.main)
        # Over the page, away from its text; the button goes down before the page asks.
        xdotool("mousemove", str(x + attrs.width // 2), str(y + attrs.height - 60))
        xdotool("mousedown", "1")
        try:
            self.assert_null("window.start_dragging")
            for step in range(1, 5):
                xdotool("mousemove", str(x + attrs.width // 2 + 30 * step), str(y + attrs.height - 60 + 20 * step))
        finally:
            xdotool("mouseup", "1")
        def offset():
            position = self.display.root_position(self.main)
            return position[0] - x, position[1] - y

        # The pointer went 120 right and 80 down; the window manager's edge resistance may hold
        # the window back a little at first.
        wait_for(lambda: offset()[0] >= 60 and offset()[1] >= 40, STEP_TIMEOUT,
                 what="the window to follow the pointer")
        self.assertTrue(self.invoke("app_info")["ok"])  # a round trip: the move has settled
        moved = offset()
        self.assertTrue(60 <= moved[0] <= 120 and 40 <= moved[1] <= 80, "moved by %r" % (moved,))
        self.shot("dragged")
        # With the button up, the window stays where it was left.
        xdotool("mousemove", "5", "5")
        self.assertTrue(self.invoke("app_info")["ok"])
        self.assertEqual(offset(), moved)

    def test_the_web_app_is_refused_the_rest_of_the_platform(self):
        for command, args in (("window.inner_size", "{}"), ("window.title", "{}"),
                              ("event.emit", '{"event": "vemra:x"}'),
                              ("event.emit_to", '{"target": "main", "event": "vemra:x"}'),
                              ("window.close", "{}")):
            with self.subTest(command=command):
                outcome = self.invoke(command, args)
                self.assertEqual((outcome["ok"], outcome.get("error")), (False, ACL_REFUSAL % command))
        # The window is as it was, and the bridge still answers.
        self.assertTrue(self.display.is_viewable(self.main))
        self.assertTrue(self.invoke("app_info")["ok"])


if __name__ == "__main__":
    unittest.main()
