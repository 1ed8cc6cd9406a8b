"""Mock of the hosted sign-in service for the end-to-end tests of sign-in.

It serves, on https://127.0.0.3:47443 with the test CA's leaf certificate:
- POST /oauth2/token: checks every form field of the code exchange, and the PKCE verifier against
  the code_challenge of the authorize URL that the test handed over (authorize()); answers with
  ID, access and refresh tokens, or misbehaves as told (token_mode);
- GET /<pool>/.well-known/jwks.json: the public half of RSA keys made by the test (jwks_mode).

RSA keys and signatures come from the openssl command-line tool (Python has no RSA in its
standard library). Everything the server objects to is kept in problems, which a test expects
to stay empty.
"""
import base64
import hashlib
import hmac
import json
import os
import re
import secrets
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

from harness import ROOT, TlsServer

AUTH_HOST, AUTH_PORT = "127.0.0.3", 47443
AUTH_ORIGIN = "https://%s:%d" % (AUTH_HOST, AUTH_PORT)
REDIRECT_URI = "vemra-desktop://auth/callback"


def _cache_value(name):
    """A value of the test build's CMake cache (the sign-in client id and pool id)."""
    with open(os.path.join(ROOT, "build", "test", "CMakeCache.txt")) as f:
        for line in f:
            match = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if match:
                return match.group(1)
    raise LookupError("%s is not in the test build's CMake cache" % name)


CLIENT_ID = _cache_value("VEMRA_AUTH_CLIENT_ID")
POOL_ID = _cache_value("VEMRA_AUTH_USER_POOL_ID")
ISSUER = "%s/%s" % (AUTH_ORIGIN, POOL_ID)
JWKS_PATH = "/%s/.well-known/jwks.json" % POOL_ID
SERVICE = "io.vemra.desktop." + CLIENT_ID


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def s256(verifier):
    """RFC 7636 S256 code challenge."""
    return b64url(hashlib.sha256(verifier.encode("ascii")).digest())


class RsaKey:
    """An RSA key pair in a PEM file, made and used through the openssl CLI."""

    def __init__(self, folder, kid):
        self.kid = kid
        self.path = os.path.join(folder, kid + ".pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", self.path], check=True, capture_output=True, timeout=60)
        modulus = subprocess.run(["openssl", "rsa", "-in", self.path, "-noout", "-modulus"], check=True,
                                 capture_output=True, text=True, timeout=60).stdout.strip()
        self.n = bytes.fromhex(modulus.split("=", 1)[1])
        self.e = (65537).to_bytes(3, "big")  # openssl genpkey's default exponent

    def jwk(self, kid=None):
        return {"kty": "RSA", "kid": kid or self.kid, "use": "sig", "alg": "RS256",
                "n": b64url(self.n), "e": b64url(self.e)}

    def sign(self, data):
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.path], input=data, check=True,
                              capture_output=True, timeout=60).stdout


def compact(header, claims, sign):
    signing_input = "%s.%s" % (b64url(json.dumps(header).encode()), b64url(json.dumps(claims).encode()))
    return "%s.%s" % (signing_input, b64url(sign(signing_input.encode("ascii"))))


class SignInService:
    """The mock service; start() before the application needs it, stop() at the end."""

    def __init__(self):
        self._folder = tempfile.mkdtemp(prefix="vemra-signin-keys-")
        self.key = RsaKey(self._folder, "key-1")
        self.other_key = RsaKey(self._folder, "key-2")  # never published
        # "ok", or a misbehaviour: "status500", "stall", "bad_json", "hold" (until release), or an
        # ID token that is wrong in one way (see token_response).
        self.token_mode = "ok"
        self.jwks_mode = "ok"  # "ok", "status500"
        self.release = threading.Event()  # ends a "hold" or "stall"
        self.problems = []
        self.issued = []  # every token handed out, for the log check
        self._lock = threading.Condition()
        self._authorizations = {}  # code -> the authorize query's pairs (a dict)
        self._used_codes = set()
        self._requests = []  # (method, path)
        self._server = None

    # ---------------------------------------------------------------- lifecycle

    def start(self):
        self._server = TlsServer(AUTH_HOST, AUTH_PORT, _handler_for(self))

    def stop(self):
        self.release.set()
        server, self._server = self._server, None
        if server is not None:
            server.close()
        for name in os.listdir(self._folder):
            os.remove(os.path.join(self._folder, name))
        os.rmdir(self._folder)

    # ---------------------------------------------------------------- the browser's part

    def authorize(self, url):
        """Plays the hosted sign-in page for the authorize URL: remembers its query and returns the
        authorization code that the callback link carries."""
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query, keep_blank_values=True))
        code = secrets.token_urlsafe(24)
        with self._lock:
            self._authorizations[code] = query
        return code

    # ---------------------------------------------------------------- what it saw

    def requests(self, path=None):
        with self._lock:
            return [r for r in self._requests if path is None or r[1] == path]

    def wait_requests(self, path, count, timeout):
        with self._lock:
            if not self._lock.wait_for(lambda: len([r for r in self._requests if r[1] == path]) >= count, timeout):
                raise TimeoutError("no request %d for %s within %.1f s" % (count, path, timeout))

    def _record(self, method, path):
        with self._lock:
            self._requests.append((method, path))
            self._lock.notify_all()

    def _problem(self, text):
        with self._lock:
            self.problems.append(text)

    # ---------------------------------------------------------------- the token endpoint

    def check_exchange(self, content_type, authorization, body):
        """The authorize query the exchange belongs to, or None (the reason goes to problems)."""
        if content_type != "application/x-www-form-urlencoded":
            self._problem("content type %r" % content_type)
            return None
        if authorization is not None:
            self._problem("client credentials were sent")
            return None
        pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
        names = [name for name, _ in pairs]
        if names != ["grant_type", "client_id", "redirect_uri", "code", "code_verifier"]:
            self._problem("form fields %r" % names)
            return None
        form = dict(pairs)
        if (form["grant_type"], form["client_id"], form["redirect_uri"]) != \
                ("authorization_code", CLIENT_ID, REDIRECT_URI):
            self._problem("grant_type/client_id/redirect_uri %r" % [form["grant_type"], form["client_id"],
                                                                     form["redirect_uri"]])
            return None
        with self._lock:
            query = self._authorizations.get(form["code"])
            reused = form["code"] in self._used_codes
            self._used_codes.add(form["code"])
        if query is None or reused:
            self._problem("unknown or reused code")
            return None
        if query.get("code_challenge_method") != "S256" or s256(form["code_verifier"]) != query.get("code_challenge"):
            self._problem("the code verifier does not match the code challenge")
            return None
        query = dict(query, code=form["code"], code_verifier=form["code_verifier"])
        return query

    def token_response(self, query):
        """(status, body) for the mode in force."""
        mode = self.token_mode
        now = int(time.time())
        claims = {"sub": "user-" + secrets.token_hex(4), "email": "someone@example.com", "iss": ISSUER,
                  "aud": CLIENT_ID, "token_use": "id", "nonce": query.get("nonce"), "iat": now, "exp": now + 3600}
        header = {"alg": "RS256", "kid": self.key.kid, "typ": "JWT"}
        sign = self.key.sign
        if mode == "wrong_signature":
            sign = self.other_key.sign  # under the published key's id
        elif mode == "wrong_aud":
            claims["aud"] = CLIENT_ID + "x"
        elif mode == "wrong_iss":
            claims["iss"] = ISSUER + "/"
        elif mode == "wrong_nonce":
            claims["nonce"] = secrets.token_urlsafe(32)
        elif mode == "expired":
            claims["exp"] = now - 5
        elif mode == "access_token_use":
            claims["token_use"] = "access"
        elif mode == "no_kid":
            del header["kid"]
        elif mode == "unknown_kid":
            header["kid"] = self.other_key.kid
            sign = self.other_key.sign
        elif mode == "hs256":
            header["alg"] = "HS256"
            sign = lambda data: hmac.new(b"shared secret", data, hashlib.sha256).digest()  # noqa: E731
        body = {"id_token": compact(header, claims, sign), "access_token": "access-" + secrets.token_urlsafe(32),
                "refresh_token": "refresh-" + secrets.token_urlsafe(32), "expires_in": 3600, "token_type": "Bearer"}
        if mode == "no_refresh":
            del body["refresh_token"]
        with self._lock:
            self.issued.extend(v for k, v in body.items() if k.endswith("_token"))
        return 200, json.dumps(body).encode()

    def jwks(self):
        if self.jwks_mode == "status500":
            return 500, b"{}"
        return 200, json.dumps({"keys": [self.key.jwk()]}).encode()


def _handler_for(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def reply(self, status, body, content_type="application/json"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            service._record("POST", path)
            if path != "/oauth2/token":
                return self.reply(404, b"{}")
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            query = service.check_exchange(self.headers.get("Content-Type"), self.headers.get("Authorization"), body)
            if query is None:
                return self.reply(400, b'{"error":"invalid_grant"}')
            mode = service.token_mode
            if mode == "status500":
                return self.reply(500, b'{"error":"server_error"}')
            if mode == "stall":
                service.release.wait(timeout=30)  # past the client's 20 s, no answer at all
                return None
            if mode == "bad_json":
                return self.reply(200, b'{"id_token": "a.b.c", "access_token": ')
            if mode == "hold":
                service.release.wait(timeout=60)
            status, answer = service.token_response(query)
            return self.reply(status, answer)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            service._record("GET", path)
            if path != JWKS_PATH:
                return self.reply(404, b"{}")
            status, answer = service.jwks()
            return self.reply(status, answer)

    return Handler
