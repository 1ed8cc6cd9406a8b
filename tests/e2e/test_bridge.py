"""The page bridge as pages see it: who may call what, iframes, and requests for new windows."""
import os
import unittest

from harness import ACL_REFUSAL, E2ECase, STEP_TIMEOUT, WEB_HOST, WEB_ORIGIN, wait_for

# Another host, trusted by the test build only through its fallback (a main-frame load that
# fails TLS is checked against the test CA and reloaded once).
FOREIGN = ("127.0.0.5", 47443)
# The web origin's host on another port: another origin. WebKit's certificate allowance is per
# host, so it loads in frames too.
OTHER_PORT = (WEB_HOST, 47444)
# Another host that the test build trusts from the start (the update feed's address), so it also
# loads in frames. It must be listening when the application starts.
TRUSTED_AT_START = ("127.0.0.4", 47443)


def navigate(site, url):
    """Sends the agent page on site to url, once the job's answer is out."""
    site.value("window.e2eAfterReport.push(() => { location.href = %r; }); return true;" % url)


class BridgeTest(E2ECase):

    def setUp(self):
        super().setUp()
        self.foreign = self.site(*FOREIGN)
        self.other_port = self.site(*OTHER_PORT)
        self.trusted = self.site(*TRUSTED_AT_START)
        for site in (self.foreign, self.other_port, self.trusted):
            site.start()
        self.app, self.hello = self.start_app()

    def invoke(self, site, command, args=None):
        return site.run("return await window.__VEMRA__.invoke(%r, %s);" % (command, "{}" if args is None else args))

    def test_only_the_web_origin_passes_the_permission_table(self):
        # The web app itself: granted commands answer, others are refused by the table.
        self.assertEqual(self.hello["webkit"], "undefined", "no message handler in the page's world")
        self.assertTrue(self.invoke(self.web, "app_info")["ok"])
        for command in ("probe_web_app", "quick_ask_submit", "no_such_command"):
            with self.subTest(page="web origin", command=command):
                outcome = self.invoke(self.web, command, '{"text": "x"}')
                self.assertEqual((outcome["ok"], outcome.get("error")), (False, ACL_REFUSAL % command))

        # Pages of other origins in the same window get the bridge object, and refusals only.
        for site in (self.foreign, self.other_port):
            navigate(self.web if site is self.foreign else self.foreign, site.origin + "/")
            hello = site.wait_hello()
            self.assertEqual(hello["location"], site.origin + "/")
            self.assertEqual(hello["bridge"], "object")
            self.shot("foreign-%s-%d" % (site.host, site.port))
            for command, args in (("app_info", None), ("set_keep_in_background", '{"enabled": false}'),
                                  ("quick_ask_take", None), ("probe_web_app", None)):
                with self.subTest(page=site.origin, command=command):
                    outcome = self.invoke(site, command, args)
                    self.assertEqual((outcome["ok"], outcome.get("errorType"), outcome.get("error")),
                                     (False, "string", ACL_REFUSAL % command))
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.app_config_dir, "settings.json")),
                         "a refused set_keep_in_background writes nothing")

        # Back on the web origin, the same window's calls pass again: identity follows the
        # committed page.
        navigate(self.other_port, WEB_ORIGIN + "/")
        hello = self.web.wait_hello(after=1)
        self.assertEqual(hello["location"], WEB_ORIGIN + "/")
        outcome = self.invoke(self.web, "app_info")
        self.assertTrue(outcome["ok"], outcome)
        self.assertEqual(outcome["value"]["version"], "1.0.0")

    def test_iframes_cannot_reach_the_bridge(self):
        frames = [(self.web, "same origin"), (self.other_port, "other port"), (self.trusted, "other host")]
        for site, name in frames:
            loaded = self.web.value("""
                const frame = document.createElement("iframe");
                frame.name = %r;
                frame.src = %r;
                document.body.appendChild(frame);
                return await new Promise((resolve) => frame.addEventListener("load", () => resolve(true)));
            """ % (name, site.origin + "/frame"))
            self.assertTrue(loaded)
        for site, name in frames:
            with self.subTest(frame=name):
                report = site.wait_frame()[0]
                self.assertEqual(report["location"], site.origin + "/frame")
                self.assertFalse(report["top"])
                self.assertEqual(report["bridge"], "undefined", "no window.__VEMRA__ in a frame")
                self.assertEqual(report["webkit"], "undefined", "no message handler reachable from a frame")
                self.assertEqual(report["handlerNames"], [])
                self.assertEqual(report["posted"], [])
                if site is not self.web:
                    self.assertEqual(report["parentBridge"], "threw SecurityError")
        self.shot("iframes")
        # The top page's bridge still answers after the frames ran.
        self.assertTrue(self.invoke(self.web, "app_info")["ok"])

    def test_navigations_of_the_main_window(self):
        # Each refused or handed-over navigation is followed by one that reaches the browser, so
        # a navigation that should have been dropped would show up in the browser's log first.
        cases = [
            # (URL, handed to the browser)
            ("http://127.0.0.5:47443/plain-http", False),
            ("https://127.0.0.3:47443/sign-in", True),  # the hosted sign-in service's host
            ("https://user@127.0.0.2:47443/", False),  # credentials: never the web app
            ("mailto:someone@example.com", True),
            ("file:///etc/hostname", False),
            ("vemra-desktop://open/x", False),
            ("https://127.0.0.3:47443/after-the-refusals", True),
        ]
        page = self.hello["page"]
        expected_opened = []
        for url, opened in cases:
            with self.subTest(url=url):
                navigate(self.web, url)
                if opened:
                    expected_opened.append(url)
                    wait_for(lambda: len(self.sandbox.opened_links()) >= len(expected_opened), STEP_TIMEOUT,
                             what="the browser to be given %s" % url)
                    self.assertEqual(self.sandbox.opened_links(), expected_opened)
        # The page never left: the same document answers, and no other load happened.
        self.assertEqual(self.web.value("return location.href;", page=page), WEB_ORIGIN + "/")
        self.assertEqual(len(self.web.hellos()), 1)
        self.assertEqual(self.foreign.requests(), [])
        self.assertEqual(self.web.requests("/", "GET")[1:], [], "the web app was not loaded again")

    def test_new_window_requests_open_no_window(self):
        main = self.main_window(self.app)
        width = self.display.attributes(main).width
        cases = [
            # (what the page does, URL, handed to the browser)
            ("script", "https://127.0.0.5:47443/no-gesture", False),  # WebKit's popup blocker
            ("open", "http://127.0.0.5:47443/plain-http", False),
            ("open", "https://127.0.0.5:47443/popup", True),
            ("blank-link", "http://127.0.0.5:47443/plain-http-link", False),
            ("blank-link", "https://127.0.0.5:47443/blank-link", True),
            ("open", "mailto:someone@example.com", True),
        ]
        expected_opened = []
        for kind, url, opened in cases:
            with self.subTest(kind=kind, url=url):
                if kind == "script":
                    self.assertEqual(self.web.value("return String(window.open(%r));" % url), "null")
                else:
                    # A full-window target under a real click: window.open needs a user gesture.
                    self.web.value("""
                        document.getElementById("e2e-target")?.remove();
                        const target = document.createElement(%r);
                        target.id = "e2e-target";
                        target.style.cssText = "position:fixed;inset:0;z-index:10;display:block;background:#0b8043";
                        window.e2eOpened = [];
                        if (target.tagName === "A") {
                            target.href = %r;
                            target.target = "_blank";
                        } else {
                            target.addEventListener("click", () => window.e2eOpened.push(String(window.open(%r))));
                        }
                        document.body.appendChild(target);
                        return true;
                    """ % ("a" if kind == "blank-link" else "button", url, url))
                    self.click(main, width // 2, 300)
                    if kind == "open":
                        results = wait_for(lambda: self.web.value("return window.e2eOpened;"), STEP_TIMEOUT,
                                           what="the click on the page")
                        self.assertEqual(results, ["null"], "window.open gives the page no window")
                if opened:
                    expected_opened.append(url)
                    wait_for(lambda: len(self.sandbox.opened_links()) >= len(expected_opened), STEP_TIMEOUT,
                             what="the browser to be given %s" % url)
                # A refused link that were opened anyway shows up ahead of the next expected one.
                self.assertEqual(self.sandbox.opened_links(), expected_opened)
        self.assertEqual(self.foreign.requests(), [], "no webview loaded any of the URLs")
        self.assertEqual([w for w in self.display.windows_of(self.app.pid) if self.display.is_viewable(w)], [main],
                         "the main window is the only window shown")
        # The page itself stayed where it was.
        self.assertEqual(self.web.value("return location.href;"), WEB_ORIGIN + "/")
        self.assertEqual(len(self.web.hellos()), 1)
        self.shot("after-new-window-requests")


if __name__ == "__main__":
    unittest.main()
