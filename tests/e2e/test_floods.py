"""Load on the two ways in from outside: a burst of page commands at once, and a flood of
application links brought by second launches. The application must answer every call once, with
that call's own answer, survive the links, end on the page of the last link, and give back the
memory the flood took."""
import json
import os
import sys
import time
import unittest

from floods_launch import launch_all, launch_once, rss_kib, steady_rss_kib, webkit_processes
from harness import ACL_REFUSAL, E2ECase, PAGES, STEP_TIMEOUT, WEB_ORIGIN, wait_for

BURST = 200
BURST_TIMEOUT_MS = 20000


def invalid_args(command, key, reason):
    return "invalid args `%s` for command `%s`: %s" % (key, command, reason)


def burst_call(i):
    """Call number i of the burst: (command, arguments, expected outcome). The expected outcome is
    ("value", None) for the harmless queries (their values are checked apart) or ("error", text).
    Many texts carry a number of the call, so an answer given to the wrong call shows."""
    kinds = [
        # Valid: harmless queries.
        ("app_info", {}, ("value", "app_info")),
        ("quick_ask_take", {}, ("value", None)),
        ("auth_take_result", {}, ("value", None)),
        # Invalid arguments: missing keys, wrong types, out of range, not an object.
        ("notify", {}, ("error", invalid_args("notify", "title", "missing required key"))),
        ("notify", {"title": "t%d" % i}, ("error", invalid_args("notify", "body", "missing required key"))),
        ("notify", {"title": i, "body": "b"},
         ("error", invalid_args("notify", "title", "invalid type: integer `%d`, expected a string" % i))),
        ("notify", [i], ("error", invalid_args("notify", "title",
                                               "invalid type: array, expected a JSON object of arguments"))),
        ("set_badge", {"count": i + 0.5},
         ("error", invalid_args("set_badge", "count", "invalid type: floating point `%d.5`, expected u32" % i))),
        ("set_badge", {"count": -(i + 1)},
         ("error", invalid_args("set_badge", "count", "invalid value: integer `%d`, expected u32" % -(i + 1)))),
        ("set_badge", {"count": 4294967296 + i},
         ("error", invalid_args("set_badge", "count", "invalid value: integer `%d`, expected u32" % (4294967296 + i)))),
        ("set_badge", {"count": "3"}, ("error", invalid_args("set_badge", "count", "invalid type: string, expected u32"))),
        ("set_badge", {"count": 1, "workspace": i},
         ("error", invalid_args("set_badge", "workspace",
                                "invalid type: integer `%d`, expected a string or null" % i))),
        ("set_keep_in_background", {"enabled": "yes"},
         ("error", invalid_args("set_keep_in_background", "enabled", "invalid type: string, expected a boolean"))),
        ("set_keep_in_background", {"enabled": None},
         ("error", invalid_args("set_keep_in_background", "enabled", "invalid type: null, expected a boolean"))),
        ("open_external", {"url": [i]},
         ("error", invalid_args("open_external", "url", "invalid type: array, expected a string"))),
        # Names outside the table: the permission table knows none of them.
        ("no_such_command_%d" % i, {}, ("error", ACL_REFUSAL % ("no_such_command_%d" % i))),
        ("App_info", {}, ("error", ACL_REFUSAL % "App_info")),
        ("app_info ", {}, ("error", ACL_REFUSAL % "app_info ")),
        ("notification_permission", {}, ("error", ACL_REFUSAL % "notification_permission")),
        # Commands of the table that the web origin is not granted.
        ("quick_ask_submit", {"text": "t%d" % i}, ("error", ACL_REFUSAL % "quick_ask_submit")),
        ("quick_ask_resize", {"height": i}, ("error", ACL_REFUSAL % "quick_ask_resize")),
        ("quick_ask_hide", {}, ("error", ACL_REFUSAL % "quick_ask_hide")),
        ("probe_web_app", {}, ("error", ACL_REFUSAL % "probe_web_app")),
    ]
    return kinds[i % len(kinds)]


# ---------------------------------------------------------------- links

PAGE_KINDS = 8  # flood pages /floods/page-0 ... page-7
FLOOD_PAGE = b"<!DOCTYPE html><title>flood</title><body style='background:#fff'>flood page</body>"


def flood_argv(i):
    """The arguments of flood launch i: open links to different pages, links that are refused or
    mean nothing, arguments that are no link at all, several at once, and none."""
    k = i % PAGE_KINDS
    kinds = [
        ["vemra-desktop://open?path=%%2Ffloods%%2Fpage-%d%%3Fn%%3D%d" % (k, i)],
        ["vemra-desktop://open/?path=/floods/page-%d&n=%d" % (k, i)],
        ["vemra-desktop://auth/signout?n=%d" % i],
        ["vemra-desktop://open?path=//127.0.0.5:47443/floods/%d" % i],  # another host
        ["vemra-desktop://open/x?path=/floods/page-%d" % k],  # wrong path
        ["vemra-desktop:open?path=/floods/page-%d" % k],  # no host
        ["vemra-desktop://open?path=/floods%%5Cpage-%d" % k],  # a backslash
        ["vemra-desktop://open?path=/floods/%FF%FE%00"],
        ["https://127.0.0.5:47443/floods/%d" % i, "not a link"],  # not ours: neither opened nor loaded
        ["vemra-desktop://open?path=/floods/page-%d" % k, "vemra-desktop://[::1"],  # spoiled by the second
        ["vemra-desktop://open?path=/floods/page-%d%%3Fpad%%3D%s" % (k, "x" * 8000)],
        [],
    ]
    return kinds[i % len(kinds)]


def open_link(path):
    return "vemra-desktop://open?path=" + path.replace("?", "%3F").replace("=", "%3D").replace("&", "%26")


WARM_UP = 50
TOTAL = 1000
PARALLEL = 16
# Resident-set growth of the UI process allowed over the flood. The flood leaves nothing behind by
# design (links are forgotten once dispatched; the back/forward list is capped by WebKit), so
# what remains is allocator slack and caches that warm up: a leak of even 32 KiB per link would
# add about 30 MiB over the 948 links of the measured flood.
RSS_BOUND_KIB = 30 * 1024


class FloodTest(E2ECase):

    def setUp(self):
        super().setUp()
        with open(os.path.join(PAGES, "agent.html"), "rb") as f:
            agent = f.read()
        for name in ("warm", "final"):
            self.web.files["/floods/" + name] = (agent, "text/html; charset=utf-8", [])
        for k in range(PAGE_KINDS):
            self.web.files["/floods/page-%d" % k] = (FLOOD_PAGE, "text/html; charset=utf-8", [])
        self.app, self.hello = self.start_app()

    def report(self, text):
        sys.stderr.write("\n[floods] %s\n" % text)

    def app_info(self, **kwargs):
        outcome = self.web.run("return await window.__VEMRA__.invoke('app_info', {});", **kwargs)
        self.assertTrue(outcome["ok"], outcome)
        return outcome["value"]

    # ------------------------------------------------------------------ commands

    def test_burst_of_commands_each_answered_once(self):
        reference = self.app_info()
        self.assertEqual(reference["version"], "1.0.0")
        calls = [burst_call(i) for i in range(BURST)]
        payload = [{"id": i, "cmd": cmd, "args": args} for i, (cmd, args, _) in enumerate(calls)]
        # All calls leave in one turn of the page's event loop; each outcome is recorded as it
        # settles. A call never answered shows up as missing when the time-out ends the wait.
        result = self.web.value("""
            const calls = %s;
            const outcomes = [];
            const started = performance.now();
            const promises = calls.map((c) => window.__VEMRA__.invoke(c.cmd, c.args).then(
                (value) => { outcomes.push({id: c.id, ok: true, value}); },
                (error) => { outcomes.push({id: c.id, ok: false, error, errorType: typeof error}); }));
            const ended = await Promise.race([
                Promise.allSettled(promises).then(() => "settled"),
                new Promise((resolve) => setTimeout(() => resolve("timed out"), %d)),
            ]);
            return {ended, outcomes, ms: performance.now() - started};
        """ % (json.dumps(payload), BURST_TIMEOUT_MS), timeout=BURST_TIMEOUT_MS / 1000 + STEP_TIMEOUT)
        self.report("%d concurrent calls settled in %.0f ms" % (BURST, result["ms"]))
        self.assertEqual(result["ended"], "settled")
        outcomes = result["outcomes"]
        self.assertEqual(len(outcomes), BURST)
        self.assertEqual(sorted(o["id"] for o in outcomes), list(range(BURST)), "each call settled exactly once")
        for outcome in outcomes:
            command, args, (kind, expected) = calls[outcome["id"]]
            with self.subTest(call=outcome["id"], command=command, args=args):
                if kind == "error":
                    self.assertEqual((outcome["ok"], outcome.get("errorType"), outcome.get("error")),
                                     (False, "string", expected))
                elif expected == "app_info":
                    self.assertEqual((outcome["ok"], outcome.get("value")), (True, reference))
                else:
                    self.assertEqual((outcome["ok"], outcome.get("value")), (True, None))
        # Refused and malformed calls changed nothing, and the application still answers.
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.app_config_dir, "settings.json")))
        self.assertEqual(self.sandbox.opened_links(), [])
        self.assertTrue(self.app.alive())
        self.assertEqual(self.app_info(), reference)
        self.assertEqual(len(self.web.hellos()), 1, "the page was never reloaded")

    # ------------------------------------------------------------------ links

    def launch_alone(self, path, hellos_before):
        """One open link in a launch of its own; waits until its agent page has said hello."""
        launch = launch_once(self.sandbox, [open_link(path)])
        self.assertEqual(launch.status, 0, launch.output)
        hello = self.web.wait_hello(timeout=STEP_TIMEOUT, after=hellos_before)
        self.assertEqual(hello["location"], WEB_ORIGIN + path)
        return hello

    def flood(self, indexes):
        started = time.monotonic()
        launches = launch_all(self.sandbox, [flood_argv(i) for i in indexes], PARALLEL)
        seconds = time.monotonic() - started
        failed = [(l.argv[:1], l.status, l.output[-300:]) for l in launches if l.status != 0]
        self.assertEqual(failed[:5], [], "%d of %d second launches did not hand over" % (len(failed), len(launches)))
        self.assertTrue(self.app.alive(), self.app.log()[-2000:])
        durations = sorted(l.seconds for l in launches)
        self.report("%d second launches, %d at a time: %.1f s (each: median %.2f s, max %.2f s)"
                    % (len(launches), PARALLEL, seconds, durations[len(durations) // 2], durations[-1]))
        return len(launches)

    def memory(self):
        """(UI process KiB, {web process pid: KiB}) once the UI process has settled."""
        ui = steady_rss_kib(self.app.pid)
        return ui, {pid: rss_kib(pid) for pid in webkit_processes(self.app.pid)}

    def test_flood_of_links_from_second_launches(self):
        main = self.main_window(self.app)
        launched = self.flood(range(WARM_UP))
        warm = self.launch_alone("/floods/warm?after=%d" % WARM_UP, len(self.web.hellos()))
        launched += 1
        self.assertEqual(self.app_info(page=warm["page"])["version"], "1.0.0")
        ui_before, web_before = self.memory()

        launched += self.flood(range(WARM_UP, TOTAL - 2))
        # The last link alone, after the flood: the listener takes launches one by one and hands
        # their links to the main loop in order, so nothing of the flood can come after it.
        hellos = len(self.web.hellos())
        final_path = "/floods/final?last=%d" % TOTAL
        final = self.launch_alone(final_path, hellos)
        launched += 1
        self.assertEqual(launched, TOTAL)

        ui_after, web_after = self.memory()
        growth = ui_after - ui_before
        self.report("UI process VmRSS: %d KiB after the warm-up, %d KiB after the flood (%+d KiB)"
                    % (ui_before, ui_after, growth))
        self.report("web processes VmRSS: %s after the warm-up, %s after the flood" % (web_before, web_after))

        # The window shows the last link's page, and it stays there.
        self.wait_screen(main, {"web-app"})
        self.shot("after-the-flood")
        self.assertEqual(self.web.value("return location.href;", page=final["page"]), WEB_ORIGIN + final_path)
        self.assertEqual(self.web.hellos()[-1]["page"], final["page"], "no page loaded after the last link")
        self.assertEqual(self.app_info(page=final["page"])["version"], "1.0.0")
        self.assertTrue(self.app.alive())
        self.assertEqual(self.sandbox.opened_links(), [], "no argument of a second launch reached the browser")
        # Links arrive far apart compared with a page load on loopback, so the flood's own pages
        # were loaded too, not only cancelled by the next link.
        loads = [r for r in self.web.requests(method="GET") if r[2].startswith("/floods/page-")]
        self.report("flood pages requested by the main window: %d" % len(loads))
        self.assertGreater(len(loads), 0)
        self.assertLess(growth, RSS_BOUND_KIB, "the UI process kept %d KiB of the flood" % growth)


if __name__ == "__main__":
    unittest.main()
