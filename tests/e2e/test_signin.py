"""Desktop sign-in end to end: the web app begins it, the stand-in browser receives the authorize
URL, the callback link comes back through a second launch, the code is exchanged at a mock hosted
sign-in service, and the page gets the tokens or the error text. The pending sign-in lives in a
real Secret Service (gnome-keyring) on the test's session bus."""
import json
import re
import urllib.parse

from harness import E2ECase, STEP_TIMEOUT, START_TIMEOUT, wait_for
from signin_keyring import Keyring
from signin_server import AUTH_ORIGIN, CLIENT_ID, JWKS_PATH, REDIRECT_URI, SERVICE, SignInService, s256

RANDOM_VALUE = re.compile(r"^[A-Za-z0-9_-]{43}$")
TOKEN_PATH = "/oauth2/token"

NOT_ACCEPTED = "Sign-in was not accepted. Please start again."
COULD_NOT_CONNECT = "Sign-in could not connect. Check your connection and try again."
INVALID_RESPONSE = "Sign-in returned an invalid response"
NOT_VERIFIED = "Sign-in token could not be verified"
NOT_THIS_LOGIN = "Sign-in token did not match this login"
CANCELLED = "Sign-in was cancelled"


class SignInSteps:
    """The steps of a sign-in from the page to the callback, for E2ECase subclasses."""

    def start_sign_in_parts(self):
        """The Secret Service, the mock sign-in service and the application, listening for events."""
        # The Secret Service first: the application looks for it when the sign-in begins.
        self.keyring = Keyring(self.sandbox)
        self.addCleanup(self.keyring.stop)
        self.auth = SignInService()
        self.auth.start()
        self.addCleanup(self.auth.stop)
        self.callbacks = 0
        self.secrets = set()  # every code, verifier, state, nonce and token of the test
        self.app, _ = self.start_app()
        self.listen()

    # ------------------------------------------------------------------ the page's side

    def listen(self):
        self.web.value("""
            window.e2eAuth = [];
            for (const name of ["vemra:auth-tokens", "vemra:auth-error"]) {
                await window.__VEMRA__.listen(name, (e) => window.e2eAuth.push({event: e.event, payload: e.payload}));
            }
            return true;
        """)

    def invoke(self, command):
        """{"ok": True, "value": ...} or {"ok": False, "error": ...}."""
        outcome = self.web.run("return await window.__VEMRA__.invoke(%r, {});" % command)
        return {k: v for k, v in outcome.items() if k in ("ok", "value", "error")}

    def events(self):
        return self.web.value("return window.e2eAuth;")

    def wait_event(self, count, timeout=STEP_TIMEOUT):
        """The count-th sign-in event the page received."""
        return wait_for(lambda: (lambda e: e[count - 1] if len(e) >= count else None)(self.events()), timeout,
                        interval=0.2, what="sign-in event %d in the page" % count)

    def take_result_once(self, expected):
        """auth_take_result gives the outcome once, then null."""
        first = self.invoke("auth_take_result")
        second = self.invoke("auth_take_result")
        self.assertEqual(first, {"ok": True, "value": expected})
        self.assertEqual(second, {"ok": True, "value": None})

    # ------------------------------------------------------------------ the browser's side

    def begin(self, command="auth_begin_google"):
        """Begins a sign-in from the page; returns the authorize URL the browser was given."""
        opened = len(self.sandbox.opened_links())
        self.assertEqual(self.invoke(command), {"ok": True, "value": None})
        links = wait_for(lambda: self.sandbox.opened_links()[opened:], STEP_TIMEOUT, what="the browser to open")
        self.assertEqual(len(links), 1, links)
        url = links[0]
        # The pending sign-in is in the Secret Service, and it is the one the URL was made from.
        items = self.keyring.wait_items(SERVICE, 1)
        self.assertEqual([item.get("account") for item in items], ["pending-login"])
        pending = json.loads(items[0]["secret"])
        self.assertEqual(list(pending), ["state", "nonce", "verifier", "created_at"])
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
        self.assertEqual((query.get("state"), query.get("nonce"), query.get("code_challenge")),
                         (pending["state"], pending["nonce"], s256(pending["verifier"])))
        self.secrets.update([pending["state"], pending["nonce"], pending["verifier"]])
        return url

    def callback_link(self, url, **override):
        """Plays the hosted sign-in page: the callback link for the authorize URL."""
        code = self.auth.authorize(url)
        self.secrets.add(code)
        state = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["state"]
        params = dict({"code": code, "state": state}, **override)
        return REDIRECT_URI + "?" + urllib.parse.urlencode(params)

    def launch_with_link(self, link):
        """Starts the application again with the link, as the browser does; it hands the link to the
        running instance and ends."""
        self.callbacks += 1
        self.second_launch("callback-%d" % self.callbacks, [link])

    def assert_no_pending_sign_in(self):
        self.assertEqual(self.keyring.wait_items(SERVICE, 0), [], "the pending sign-in is gone")

    def assert_still_running(self):
        self.assertTrue(self.app.alive(), "the application keeps running")
        self.assertTrue(self.invoke("app_info")["ok"])

    def assert_no_secrets_logged(self):
        self.secrets.update(self.auth.issued)
        self.assertTrue(self.secrets)
        for app in self._apps:
            log = app.log()
            leaked = sorted(s for s in self.secrets if s in log)
            self.assertEqual(leaked, [], "secrets in the output of %s" % app.log_path)


class SignInTest(SignInSteps, E2ECase):

    def setUp(self):
        super().setUp()
        self.start_sign_in_parts()

    def check_authorize_url(self, url, provider):
        base, _, query = url.partition("?")
        self.assertEqual(base, AUTH_ORIGIN + "/oauth2/authorize")
        pairs = [pair.split("=", 1) for pair in query.split("&")]
        self.assertEqual([name for name, _ in pairs],
                         ["client_id", "response_type", "identity_provider", "redirect_uri", "scope", "state", "nonce",
                          "code_challenge_method", "code_challenge"])
        raw = dict(pairs)
        # As sent: the redirect URI percent-escaped, the scope's spaces as "+".
        self.assertEqual(raw["redirect_uri"], "vemra-desktop%3A%2F%2Fauth%2Fcallback")
        self.assertEqual(raw["scope"], "openid+email+profile")
        values = dict(urllib.parse.parse_qsl(query))
        self.assertEqual({k: values[k] for k in ("client_id", "response_type", "identity_provider", "redirect_uri",
                                                 "scope", "code_challenge_method")},
                         {"client_id": CLIENT_ID, "response_type": "code", "identity_provider": provider,
                          "redirect_uri": REDIRECT_URI, "scope": "openid email profile",
                          "code_challenge_method": "S256"})
        for name in ("state", "nonce", "code_challenge"):
            self.assertRegex(values[name], RANDOM_VALUE, name)
        self.assertEqual(len({values["state"], values["nonce"], values["code_challenge"]}), 3)

    def expect_tokens(self, event):
        """The event carries the three tokens the mock issued last; returns them."""
        self.assertEqual(event["event"], "vemra:auth-tokens")
        tokens = event["payload"]
        self.assertEqual(list(tokens), ["idToken", "accessToken", "refreshToken"])
        self.assertEqual(list(tokens.values()), self.auth.issued[-3:])
        return tokens

    # ------------------------------------------------------------------ tests

    def test_google_and_apple_sign_ins_complete(self):
        for number, (command, provider) in enumerate([("auth_begin_google", "Google"),
                                                       ("auth_begin_apple", "SignInWithApple")], start=1):
            with self.subTest(provider=provider):
                url = self.begin(command)
                self.check_authorize_url(url, provider)
                self.launch_with_link(self.callback_link(url))
                tokens = self.expect_tokens(self.wait_event(number))
                self.assertEqual(self.auth.problems, [], "the token request as the service wants it")
                self.assertEqual(len(self.auth.requests(TOKEN_PATH)), number)
                self.assertEqual(len(self.auth.requests(JWKS_PATH)), number, "the key set is fetched every time")
                self.take_result_once({"kind": "tokens", "tokens": tokens})
                self.assert_no_pending_sign_in()
        self.shot("signed-in")
        self.assert_still_running()
        self.assert_no_secrets_logged()

    def test_misbehaving_service_ends_with_its_text(self):
        cases = [
            # (token endpoint, key-set endpoint, callback extras, text, key set fetched)
            ("status500", "ok", {}, NOT_ACCEPTED, False),
            ("bad_json", "ok", {}, INVALID_RESPONSE, False),
            ("wrong_signature", "ok", {}, NOT_VERIFIED, True),
            ("wrong_aud", "ok", {}, NOT_VERIFIED, True),
            ("wrong_iss", "ok", {}, NOT_VERIFIED, True),
            ("expired", "ok", {}, NOT_VERIFIED, True),
            ("wrong_nonce", "ok", {}, NOT_THIS_LOGIN, True),
            ("access_token_use", "ok", {}, NOT_THIS_LOGIN, True),
            ("no_kid", "ok", {}, "Sign-in token key is missing", False),
            ("hs256", "ok", {}, "Invalid sign-in token algorithm", False),
            ("unknown_kid", "ok", {}, "Sign-in verification key not found", True),
            ("ok", "status500", {}, "Could not verify sign-in", True),
            ("no_refresh", "ok", {}, "Sign-in returned no refresh credential", True),
            ("ok", "ok", {"error": "access_denied"}, "Sign-in was cancelled or refused. Please try again.", False),
            # Last: the client gives up after its 20 s time-out.
            ("stall", "ok", {}, COULD_NOT_CONNECT, False),
        ]
        for number, (token_mode, jwks_mode, extras, text, key_set_fetched) in enumerate(cases, start=1):
            with self.subTest(token_endpoint=token_mode, key_set=jwks_mode, callback=extras):
                self.auth.token_mode, self.auth.jwks_mode = token_mode, jwks_mode
                token_requests = len(self.auth.requests(TOKEN_PATH))
                key_set_requests = len(self.auth.requests(JWKS_PATH))
                url = self.begin()
                self.launch_with_link(self.callback_link(url, **extras))
                event = self.wait_event(number, timeout=STEP_TIMEOUT + 20)
                self.assertEqual(event, {"event": "vemra:auth-error", "payload": text})
                self.take_result_once({"kind": "error", "message": text})
                self.assert_no_pending_sign_in()
                self.assertEqual(len(self.auth.requests(TOKEN_PATH)) - token_requests, 0 if extras else 1)
                self.assertEqual(len(self.auth.requests(JWKS_PATH)) - key_set_requests, int(key_set_fetched))
                self.assert_still_running()
        self.assertEqual(self.auth.problems, [], "every token request was well formed")
        self.shot("after-failures")
        self.assert_no_secrets_logged()

    def test_callback_with_the_wrong_state_is_ignored(self):
        url = self.begin()
        right = self.callback_link(url)
        self.launch_with_link(self.callback_link(url, state="x" * 43))
        # Ignored: nothing is exchanged, nothing reaches the page, the sign-in goes on waiting. The
        # instance takes links in the order they are handed over, so once the right link that follows
        # has been answered, the wrong one has had its turn: it must have left no trace.
        self.launch_with_link(right)
        tokens = self.expect_tokens(self.wait_event(1))
        self.assertEqual(len(self.auth.requests(TOKEN_PATH)), 1, "only the right callback was exchanged")
        self.assertEqual(len(self.events()), 1, "the wrong callback sent the page nothing")
        self.take_result_once({"kind": "tokens", "tokens": tokens})
        self.assert_no_pending_sign_in()
        # The same link again finds no pending sign-in: ignored. A new sign-in answered by its own
        # link after it shows the replay has had its turn: one more exchange and one more event, both
        # for the new sign-in.
        self.launch_with_link(right)
        self.assertEqual(self.invoke("auth_take_result"), {"ok": True, "value": None})
        fresh = self.begin()
        self.launch_with_link(self.callback_link(fresh))
        fresh_tokens = self.expect_tokens(self.wait_event(2))
        self.assertEqual(len(self.auth.requests(TOKEN_PATH)), 2, "the replayed link was not exchanged again")
        self.assertEqual(len(self.events()), 2)
        self.take_result_once({"kind": "tokens", "tokens": fresh_tokens})
        self.assert_no_pending_sign_in()
        self.assertEqual(self.auth.problems, [])
        self.assert_still_running()
        self.assert_no_secrets_logged()

    def test_sign_in_survives_a_restart_before_the_callback(self):
        url = self.begin()
        link = self.callback_link(url)
        self.app.stop()
        self.assertEqual(len(self.keyring.items(SERVICE)), 1, "the pending sign-in outlives the process")
        # The browser starts the application with the link: it is the first instance now.
        self.app = self.launch(name="restarted", argv=[link])
        self.web.wait_hello(timeout=START_TIMEOUT, after=1)
        # The event may have gone out before the page listened; the outbox keeps it.
        outcome = wait_for(lambda: self.invoke("auth_take_result").get("value"), STEP_TIMEOUT, interval=0.2,
                           what="the outcome of the sign-in")
        self.assertEqual(outcome["kind"], "tokens", outcome)
        self.assertEqual(list(outcome["tokens"].values()), self.auth.issued[-3:])
        self.assertEqual(self.invoke("auth_take_result"), {"ok": True, "value": None})
        self.assertEqual(self.auth.problems, [])
        self.assert_no_pending_sign_in()
        self.assert_still_running()
        self.assert_no_secrets_logged()

    def test_cancel_while_the_token_response_is_held(self):
        self.auth.token_mode = "hold"
        url = self.begin()
        self.launch_with_link(self.callback_link(url))
        self.auth.wait_requests(TOKEN_PATH, 1, STEP_TIMEOUT)
        self.assertEqual(self.invoke("auth_cancel"), {"ok": True, "value": None})
        self.auth.release.set()
        event = self.wait_event(1)
        self.assertEqual(event, {"event": "vemra:auth-error", "payload": CANCELLED})
        self.assertEqual(len(self.auth.requests(JWKS_PATH)), 1, "the tokens were good and checked")
        self.take_result_once({"kind": "error", "message": CANCELLED})
        self.assert_no_pending_sign_in()
        self.assertEqual(self.auth.problems, [])
        self.assert_still_running()
        self.assert_no_secrets_logged()
