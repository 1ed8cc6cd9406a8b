"""Harness of the end-to-end tests: the real application (test build) under Xvfb.

Pieces:
- Site: a loopback HTTPS server with the test CA's leaf certificate. It serves the test web app
  (pages/agent.html), an iframe page, /login with a status the test sets, download files, and
  the agent channel: each loaded agent page says hello, then runs JavaScript the test queues for
  it and posts the outcome back.
- Sandbox: a temporary home with its own XDG folders (XDG_RUNTIME_DIR 0700, a Downloads folder
  named in user-dirs.dirs) and a stand-in browser that records the links handed to it.
- AppProcess: the application started in a sandbox, in a process group of its own.
- E2ECase: a unittest base class with a sandbox, the web-origin server, screenshots and second
  launches; xdotool() for real input.
- XServer: an X server of a case's own, which it may end; FolderWatch: the files renamed into a
  folder (an atomic writer's writes), with the time each was seen.

The test process itself runs under `xvfb-run ... dbus-run-session -- python3 -m unittest`.
"""
import ctypes
import json
import os
import select
import shlex
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from collections import deque
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import x11

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
PAGES = os.path.join(HERE, "pages")
CA_DIR = os.path.join(ROOT, "tests", "ca")
APP = os.environ.get("VEMRA_E2E_APP", os.path.join(ROOT, "build", "test", "vemra"))
ARTIFACTS = os.environ.get("VEMRA_E2E_ARTIFACTS", os.path.join(ROOT, "build", "test", "e2e-artifacts"))

WEB_HOST, WEB_PORT = "127.0.0.2", 47443
WEB_ORIGIN = "https://%s:%d" % (WEB_HOST, WEB_PORT)
MAIN_TITLE = "Vemra"
# The bridge's answer to a command the calling page may not use, with the command's name.
ACL_REFUSAL = "Command %s not allowed by ACL"

# Generous bounds for a loaded CI machine; every wait polls and returns as soon as it can.
START_TIMEOUT = 60.0
STEP_TIMEOUT = 30.0


def wait_for(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns a truthy value; returns it, or raises after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, timeout=10):
    """Ends a helper process: SIGTERM, then SIGKILL if it has not gone within timeout."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=timeout)


def processes():
    """(pid, name, parent pid, process group) of every running process. The kernel keeps 15
    characters of a name."""
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        # pid (name) state ppid pgrp ...; the name may hold blanks and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        table.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")], int(fields[1]), int(fields[2])))
    return table


# ---------------------------------------------------------------- HTTPS test server

class Site:
    """One HTTPS server on host:port; start() and stop() may be called repeatedly."""

    def __init__(self, host, port):
        self.host = host
        self.port = port
        self.origin = "https://%s:%d" % (host, port)
        self.login_status = 200
        self.login_gate = None  # a threading.Event: /login answers only once it is set
        self.files = {}  # path -> (body bytes, content type, extra headers)
        # path -> threading.Event: a GET of that file gets its head and all but the body's last byte
        # at once, the last byte once the event is set; a client that closes the connection before
        # that is listed in abandoned().
        self.held_files = {}
        self._abandoned = []
        self.extra_headers = []  # (name, value) sent with every answer
        self._cond = threading.Condition()
        self._requests = []  # (monotonic time, method, path)
        self._hellos = []
        self._frames = []
        self._jobs = {}  # page id -> deque of jobs
        self._results = {}  # job id -> outcome
        self._next_job = 1
        self._server = None
        self._thread = None

    # -------------------------------------------------------------- lifecycle

    def start(self):
        if self._server is not None:
            return
        self._server = TlsServer(self.host, self.port, _handler_for(self))

    def stop(self):
        server, self._server = self._server, None
        if server is None:
            return
        server.close()
        with self._cond:
            self._cond.notify_all()  # long polls end

    @property
    def running(self):
        return self._server is not None

    # -------------------------------------------------------------- what the server saw

    def _record(self, method, path):
        with self._cond:
            self._requests.append((time.monotonic(), method, path))
            self._cond.notify_all()

    def requests(self, path=None, method=None):
        with self._cond:
            return [r for r in self._requests
                    if (path is None or r[2] == path) and (method is None or r[1] == method)]

    def abandoned(self):
        """Paths of held files whose client went away before the body was sent."""
        with self._cond:
            return list(self._abandoned)

    def _abandon(self, path):
        with self._cond:
            self._abandoned.append(path)
            self._cond.notify_all()

    def probes(self):
        """Times (monotonic) of the probes: HEAD /login."""
        return [t for t, _, _ in self.requests("/login", "HEAD")]

    def hellos(self):
        with self._cond:
            return list(self._hellos)

    def frame_reports(self):
        with self._cond:
            return list(self._frames)

    def wait_hello(self, timeout=START_TIMEOUT, after=0):
        """The hello of the (after+1)-th agent page load on this site."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._hellos) > after, timeout):
                raise TimeoutError("no agent page on %s said hello within %.1f s" % (self.origin, timeout))
            return self._hellos[after]

    def wait_frame(self, count=1, timeout=STEP_TIMEOUT):
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._frames) >= count, timeout):
                raise TimeoutError("no frame report on %s within %.1f s" % (self.origin, timeout))
            return list(self._frames)

    # -------------------------------------------------------------- the agent channel

    def run(self, code, page=None, timeout=STEP_TIMEOUT):
        """Runs code (the body of an async function) in the agent page; returns its outcome dict:
        {"ok": True, "value": ...} or {"ok": False, "error": ..., "errorType": ...}."""
        with self._cond:
            if page is None:
                if not self._hellos:
                    raise RuntimeError("no agent page has loaded on %s" % self.origin)
                page = self._hellos[-1]["page"]
            job = self._next_job
            self._next_job += 1
            self._jobs.setdefault(page, deque()).append({"id": job, "code": code})
            self._cond.notify_all()
            if not self._cond.wait_for(lambda: job in self._results, timeout):
                raise TimeoutError("the agent page did not answer job %d within %.1f s: %s" % (job, timeout, code))
            return self._results.pop(job)

    def value(self, code, **kwargs):
        """Runs code and returns its value; a failed run fails with its error."""
        outcome = self.run(code, **kwargs)
        if not outcome.get("ok"):
            raise AssertionError("agent code failed: %r\n%s" % (outcome, code))
        return outcome["value"]

    def _take_job(self, page, timeout):
        with self._cond:
            queue = self._jobs.setdefault(page, deque())
            self._cond.wait_for(lambda: queue or self._server is None, timeout)
            return queue.popleft() if queue else None

    def _add(self, kind, body):
        with self._cond:
            if kind == "hello":
                self._hellos.append(body)
            elif kind == "frame":
                self._frames.append(body)
            elif kind == "result":
                self._results[body.get("job")] = body
            self._cond.notify_all()


class _Server(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        pass  # a client that hangs up or gives up on a held answer is normal here


class TlsServer:
    """A loopback HTTPS server with the test CA's leaf certificate, answering with `handler` (a
    BaseHTTPRequestHandler class) on a thread of its own until close()."""

    def __init__(self, host, port, handler):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(CA_DIR, "server.crt"), os.path.join(CA_DIR, "server.key"))
        self._server = _Server((host, port), handler)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


_STATIC = {
    "/": ("agent.html", "text/html; charset=utf-8"),
    "/agent.js": ("agent.js", "text/javascript; charset=utf-8"),
    "/frame": ("frame.html", "text/html; charset=utf-8"),
    "/frame.js": ("frame.js", "text/javascript; charset=utf-8"),
}


def _handler_for(site):
    class Handler(BaseHTTPRequestHandler):
        # HTTP/1.0: one request per connection, so a stopped server leaves no live connection.
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", content_type=None, headers=()):
            self.head(status, len(body), content_type, headers)
            if self.command != "HEAD":
                self.wfile.write(body)

        def reply_held(self, path, body, content_type, headers, gate):
            """The head and all but the body's last byte now, the last byte once gate is set, nothing
            more if the client goes away first."""
            try:
                self.head(200, len(body), content_type, headers)
                self.wfile.write(body[:-1])
                self.wfile.flush()
            except OSError:
                site._abandon(path)
                return
            while not gate.is_set():
                readable, _, _ = select.select([self.connection], [], [], 0.05)
                if not readable:
                    continue
                try:
                    # The request is complete (HTTP/1.0), so anything readable now is the end.
                    gone = not self.connection.recv(1)
                except OSError:
                    gone = True
                if gone:
                    site._abandon(path)
                    return
            self.wfile.write(body[-1:])

        def head(self, status, length, content_type, headers):
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "no-store")
            for name, value in [*site.extra_headers, *headers]:
                self.send_header(name, value)
            self.send_header("Content-Length", str(length))
            self.end_headers()

        def route(self):
            parsed = urllib.parse.urlsplit(self.path)
            path = parsed.path
            site._record(self.command, path)
            if path == "/login":
                gate = site.login_gate
                if gate is not None:
                    gate.wait(timeout=60)
                return self.reply(site.login_status)
            if path in _STATIC and self.command in ("GET", "HEAD"):
                name, content_type = _STATIC[path]
                with open(os.path.join(PAGES, name), "rb") as f:
                    return self.reply(200, f.read(), content_type)
            if path in site.files and self.command in ("GET", "HEAD"):
                body, content_type, headers = site.files[path]
                gate = site.held_files.get(path)
                if gate is not None and self.command == "GET":
                    return self.reply_held(path, body, content_type, headers, gate)
                return self.reply(200, body, content_type, headers)
            if path == "/agent/next" and self.command == "GET":
                page = urllib.parse.parse_qs(parsed.query).get("page", [""])[0]
                job = site._take_job(page, timeout=10)
                if job is None:
                    return self.reply(204)
                return self.reply(200, json.dumps(job).encode(), "application/json")
            if path in ("/agent/hello", "/agent/result", "/agent/frame") and self.command == "POST":
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = json.loads(self.rfile.read(length) or b"null")
                except ValueError:
                    return self.reply(400)
                if not isinstance(body, dict):
                    return self.reply(400)
                body["receivedAt"] = time.time()
                site._add(path.rsplit("/", 1)[1], body)
                return self.reply(204)
            return self.reply(404, b"not found", "text/plain")

        do_GET = do_HEAD = do_POST = route

    return Handler


# ---------------------------------------------------------------- sandbox and application

class Sandbox:
    """A fresh home and XDG folders; the environment the application is started with.

    desktop_session: the folders as a desktop session leaves them: XDG_CONFIG_HOME, XDG_DATA_HOME
    and XDG_CACHE_HOME unset, so every program uses their defaults under the home folder."""

    def __init__(self, desktop_session=False):
        # Short: the single-instance socket lives in XDG_RUNTIME_DIR and a Unix socket path has
        # at most 107 bytes.
        self.dir = tempfile.mkdtemp(prefix="vemra-e2e-")
        self.home = os.path.join(self.dir, "home")
        self.desktop_session = desktop_session
        if desktop_session:
            self.config = os.path.join(self.home, ".config")
            self.data = os.path.join(self.home, ".local", "share")
            self.cache = os.path.join(self.home, ".cache")
        else:
            self.config = os.path.join(self.dir, "config")
            self.data = os.path.join(self.dir, "data")
            self.cache = os.path.join(self.dir, "cache")
        self.runtime = os.path.join(self.dir, "run")
        self.downloads = os.path.join(self.home, "Downloads")
        self.opened_log = os.path.join(self.dir, "opened.log")
        for d in (self.home, self.config, self.data, self.cache, self.runtime, self.downloads,
                  os.path.join(self.data, "applications")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.name_downloads(True)
        self._install_browser()

    def name_downloads(self, named):
        """Whether user-dirs.dirs names a Downloads folder (without it there is none)."""
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\n')
            if named:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def _install_browser(self):
        # The default handler for https and mailto links: records each link it is given.
        recorder = os.path.join(HERE, "record_link.py")
        with open(os.path.join(self.data, "applications", "vemra-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n"
                    "Exec=%s %s %s %%u\n" % (shlex.quote(sys.executable), shlex.quote(recorder),
                                              shlex.quote(self.opened_log)))
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("https", "http", "mailto"):
                f.write("x-scheme-handler/%s=vemra-e2e-browser.desktop\n" % scheme)

    @property
    def app_config_dir(self):
        return os.path.join(self.config, "io.vemra.desktop")

    def write_settings(self, text):
        os.makedirs(self.app_config_dir, exist_ok=True)
        with open(os.path.join(self.app_config_dir, "settings.json"), "w") as f:
            f.write(text)

    def opened_links(self):
        try:
            with open(self.opened_log) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def env(self):
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime})
        homes = {"XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data, "XDG_CACHE_HOME": self.cache}
        if self.desktop_session:
            for name in homes:
                env.pop(name, None)  # the defaults, which are these folders
        else:
            env.update(homes)
        for name in ("XDG_CONFIG_DIRS", "XDG_DATA_DIRS"):
            env.pop(name, None)  # the system defaults
        return env

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class AppProcess:
    """The application under test, in a process group of its own (so its WebKit processes can
    be ended with it)."""

    def __init__(self, sandbox, name="app", argv=(), executable=APP, env=None):
        """env: variables added to the sandbox's environment. The test build's trace (start-up
        marks, shortcut presses, windows mapped) goes to <name>.trace unless env names another."""
        self.log_path = os.path.join(sandbox.dir, name + ".log")
        self._log = open(self.log_path, "wb")
        environment = sandbox.env()
        environment["VEMRA_TRACE"] = os.path.join(sandbox.dir, name + ".trace")
        environment.update(env or {})
        self.trace_path = environment["VEMRA_TRACE"]
        self.started = time.time()
        self.started_monotonic = time.monotonic()
        self.proc = subprocess.Popen([executable, *argv], env=environment, cwd=sandbox.home,
                                     stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        return self.proc.wait(timeout=timeout)

    def log(self):
        if not self._log.closed:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def trace_tail(self, lines=80):
        """The last lines of the application's trace ("" when it wrote none)."""
        try:
            with open(self.trace_path, "rb") as f:
                return "".join(f.read().decode("utf-8", "replace").splitlines(keepends=True)[-lines:])
        except OSError:
            return ""

    def _signal_group_and_wait(self, sig):
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass

    def stop(self):
        if self.proc.poll() is None:
            self._signal_group_and_wait(signal.SIGTERM)
        # Whatever is left of the group (the WebKit processes), then the leader if it still runs.
        self._signal_group_and_wait(signal.SIGKILL)
        self._log.close()


def xdotool(*args, display=None):
    """Runs xdotool with these arguments: real input through XTEST, window focus and size, on
    $DISPLAY or the display named. Typing a line with a delay per key, or --sync on a loaded
    machine, can take longer than one step."""
    env = dict(os.environ, DISPLAY=display) if display else None
    subprocess.run(["xdotool", *args], check=True, timeout=2 * STEP_TIMEOUT, env=env)


def screenshot(name):
    """Saves the whole screen to the artefacts folder; returns the path (None if it failed)."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    done = subprocess.run(["import", "-window", "root", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=30)
    return path if done.returncode == 0 else None


# ---------------------------------------------------------------- files

IN_MOVED_TO = 0x80
_libc = ctypes.CDLL(None, use_errno=True)


class FolderWatch:
    """The files renamed into a folder (inotify), as an atomic writer's writes show: each as
    (monotonic time it was seen, name). Reads as the test asks; close() ends the watch."""

    def __init__(self, folder):
        self._fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self._fd, folder.encode(), IN_MOVED_TO) < 0:
            error = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(error, "inotify_add_watch", folder)
        self.seen = []

    def read(self, timeout=0.0):
        """Adds the renames that come within timeout (or are waiting) to `seen`; returns `seen`."""
        if select.select([self._fd], [], [], timeout)[0]:
            now = time.monotonic()
            data = os.read(self._fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                if mask & IN_MOVED_TO:
                    self.seen.append((now, name))
                offset += 16 + length
        return self.seen

    def close(self):
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1


# ---------------------------------------------------------------- pixels

WEB_APP_GREEN = (0x0B, 0x80, 0x43)  # background of pages/agent.html


def _near(r, g, b, colour, tolerance=24):
    return abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance


def _bands(ys):
    """Runs of consecutive row numbers: [(first, last), ...]."""
    bands = []
    for y in ys:
        if bands and y == bands[-1][1] + 1:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    return [tuple(b) for b in bands]


CENTRE_HALF_WIDTH = 180  # the loader's texts are at most 320 px wide, centred


def centre_band(display, window, half_width=CENTRE_HALF_WIDTH):
    """RGB rows of the window's central vertical band, where the loader draws everything, as far
    as it is on screen (XGetImage needs it visible). Menus at the window's left stay outside."""
    attrs = display.attributes(window)
    screen = display.attributes(display.root)
    if attrs is None or attrs.map_state != x11.IsViewable:
        return None
    wx, wy = display.root_position(window)
    left = max(0, attrs.width // 2 - half_width, -wx)
    right = min(attrs.width, attrs.width // 2 + half_width, screen.width - wx)
    top = max(0, -wy)
    bottom = min(attrs.height, screen.height - wy)
    if right <= left or bottom <= top:
        return None
    rows = display.pixels(window, left, top, right - left, bottom - top)
    # Rows above the window's top edge (off screen) are padded, so row numbers stay window rows.
    return [b"\xff" * (3 * (right - left))] * top + rows if rows else None


def read_screen(rows):
    """What the main window shows, from its pixels alone (no OCR):

    - "web-app": mostly the test web app's green;
    - "blank": a plain page, nothing drawn on it (not painted yet);
    - "loading": the loader's icon and no text;
    - "trouble" / "offline": the loader's icon, a heading, a paragraph and the Retry button; the
      two differ in the width of the heading against the paragraph's first line ("Vemra is
      having trouble" is about as wide as its paragraph, "You're offline" about half as wide);
    - "other": anything else.
    Returns (screen, details) where details has the bands found (for messages and clicking).
    """
    if not rows:
        return "blank", {}
    width = len(rows[0]) // 3
    green = 0
    text_ys, colour_ys, extents = [], [], {}
    step = max(1, len(rows) // 40)
    for y in range(0, len(rows), step):
        row = rows[y]
        cx = (width // 2) * 3
        if _near(row[cx], row[cx + 1], row[cx + 2], WEB_APP_GREEN):
            green += 1
    if green * step > len(rows) * 0.6:
        return "web-app", {}
    for y, row in enumerate(rows):
        if min(row) >= 0xC0:
            continue  # light pixels only: the page background
        if min(row[:3]) < 0xF8 or min(row[-3:]) < 0xF8:
            continue  # not on the white page: a menu bar or other chrome
        xs = []
        coloured = False
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            hi, lo = max(r, g, b), min(r, g, b)
            if hi < 0x80 and hi - lo < 24:
                xs.append(i // 3)
            elif hi - lo > 40:
                coloured = True  # the icon (also while it pulses down to 0.4 opacity) or the button
        if xs:
            text_ys.append(y)
            extents[y] = (min(xs), max(xs))
        if coloured:
            colour_ys.append(y)
    # Rows of saturated colour that hold no text: the icon and the button (antialiased text
    # edges inside the button are light or coloured, never dark grey).
    colour_bands = _bands([y for y in colour_ys if y not in extents])
    text_bands = _bands(text_ys)
    details = {"text_bands": text_bands, "colour_bands": colour_bands, "extents": extents}
    if not text_bands and not colour_bands:
        return "blank", details
    if not text_bands:
        return ("loading" if len(colour_bands) == 1 else "other"), details
    if len(text_bands) < 2 or len(colour_bands) < 2:
        return "other", details

    def band_width(band):
        first, last = band
        return max(extents[y][1] for y in range(first, last + 1)) - \
            min(extents[y][0] for y in range(first, last + 1))

    heading, paragraph = text_bands[0], text_bands[1]
    ratio = band_width(heading) / max(1, band_width(paragraph))
    details["ratio"] = ratio
    return ("trouble" if ratio > 0.65 else "offline"), details


# ---------------------------------------------------------------- test case base

def start_window_manager(display, name=None):
    """Starts metacity on the test display (or the display named, which `display` is connected
    to) and waits until it manages the screen (it sets _NET_SUPPORTING_WM_CHECK on the root
    window); returns the process."""
    env = dict(os.environ, GSETTINGS_BACKEND="memory")
    if name:
        env["DISPLAY"] = name
    proc = subprocess.Popen(["metacity", "--replace", "--sm-disable"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: proc.poll() is not None or display.property(display.root, "_NET_SUPPORTING_WM_CHECK"),
                 STEP_TIMEOUT, what="the window manager")
    except TimeoutError:
        stop_process(proc)
        raise
    if proc.poll() is not None:
        raise RuntimeError("metacity ended at start with status %d" % proc.returncode)
    return proc


class XServer:
    """An X server of the case's own (Xvfb), for a case that ends it while the application runs:
    the run's display outlives every case. `name` is its display (":N")."""

    def __init__(self, screen="1280x800"):
        read_end, write_end = os.pipe()
        try:
            # The server picks a free display and writes its number once it takes connections.
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen + "x24",
                                          "-nolisten", "tcp"], pass_fds=(write_end,),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        number = b""
        try:
            deadline = time.monotonic() + STEP_TIMEOUT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise TimeoutError("Xvfb did not start within %.1f s" % STEP_TIMEOUT)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended at start with status %s" % self.proc.wait(timeout=5))
                number += chunk
        except BaseException:
            stop_process(self.proc)
            raise
        finally:
            os.close(read_end)
        self.name = ":%d" % int(number)

    def stop(self):
        stop_process(self.proc)


class E2ECase(unittest.TestCase):
    """A sandbox, the web-origin server (started) and helpers; everything is undone afterwards.
    A case class with window_manager = True runs under metacity."""

    maxDiff = None
    window_manager = False
    desktop_session = False  # the sandbox's XDG folders as a desktop session leaves them (Sandbox)

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X display (run under xvfb-run)")
        try:
            # A build that relinks the executable right now leaves it missing for a moment.
            wait_for(lambda: os.access(APP, os.X_OK), 60, interval=0.5, what="the application")
        except TimeoutError:
            self.fail("the application is not built: %s" % APP)
        # The server first: when its address is taken, nothing is left behind (no tearDown then).
        self.web = self.site(WEB_HOST, WEB_PORT)
        self.web.start()
        self.display = x11.Display()
        self.addCleanup(self.display.close)
        if self.window_manager:
            self.addCleanup(stop_process, start_window_manager(self.display))
        self.sandbox = Sandbox(desktop_session=self.desktop_session)
        self._apps = []

    def _failed(self):
        """Whether this test (or one of its subtests) has failed so far."""
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        reported = list(getattr(result, "failures", [])) + list(getattr(result, "errors", []))
        reported += [(test, error) for test, error in getattr(outcome, "errors", []) if error]  # before 3.11
        return any(test is self or getattr(test, "test_case", None) is self for test, _ in reported)

    def tearDown(self):
        failed = self._failed()
        if failed:
            self.shot("failure")
        for app in self._apps:
            app.stop()
            if failed:
                sys.stderr.write("---- %s ----\n%s\n" % (app.log_path, app.log()))
                sys.stderr.write("---- %s (last lines) ----\n%s\n" % (app.trace_path, app.trace_tail()))
        if failed:
            sys.stderr.write("sandbox kept: %s\n" % self.sandbox.dir)
        else:
            self.sandbox.remove()

    def site(self, host, port):
        site = Site(host, port)
        self.addCleanup(site.stop)
        return site

    def launch(self, name="app", argv=(), env=None):
        app = AppProcess(self.sandbox, name=name, argv=argv, env=env)
        self._apps.append(app)
        return app

    def second_launch(self, name, argv=()):
        """Starts the application again, as the desktop does while it runs: the new process hands
        its arguments to the running one and must end with status 0. Returns the ended process."""
        second = self.launch(name, argv)
        self.assertEqual(second.wait(timeout=STEP_TIMEOUT), 0, second.log())
        return second

    def shot(self, stage):
        return screenshot("%s-%s" % (".".join(self.id().split(".")[-2:]), stage))

    def invoke(self, command, args="{}"):
        """A command called by the web app's page: {"ok": True, "value": ...} or {"ok": False, "error": ...}."""
        outcome = self.web.run("return await window.__VEMRA__.invoke(%r, %s);" % (command, args))
        return {k: v for k, v in outcome.items() if k in ("ok", "value", "error")}

    def listen_for_commands(self):
        """Collects the "vemra:command" payloads that reach the web app's page in window.e2eCommands."""
        self.web.value("""
            window.e2eCommands = [];
            await window.__VEMRA__.listen("vemra:command", (event) => window.e2eCommands.push(event.payload));
            return true;
        """)

    def wait_commands(self, count):
        return wait_for(lambda: (lambda c: c if len(c) >= count else None)(self.web.value("return window.e2eCommands;")),
                        STEP_TIMEOUT, interval=0.1, what="%d vemra:command event(s)" % count)

    def main_window(self, app, timeout=START_TIMEOUT):
        """The X window of "main", once it is shown (it is shown when created)."""
        windows = wait_for(lambda: [w for w in self.display.windows_of(app.pid, MAIN_TITLE)
                                    if self.display.is_viewable(w)], timeout,
                           what="the main window of pid %d" % app.pid)
        self.assertEqual(len(windows), 1, "one main window")
        return windows[0]

    def start_app(self):
        """Starts the application and waits until the web app has loaded in the main window."""
        app = self.launch()
        hello = self.web.wait_hello(timeout=START_TIMEOUT)
        return app, hello

    def screen(self, window):
        return read_screen(centre_band(self.display, window))

    def wait_screen(self, window, wanted, timeout=STEP_TIMEOUT):
        """Polls the window's pixels until read_screen() gives one of wanted; returns (screen, details)."""
        last = [None]

        def seen():
            last[0] = self.screen(window)
            return last[0] if last[0][0] in wanted else None

        try:
            return wait_for(seen, timeout, interval=0.1, what="screen %s" % sorted(wanted))
        except TimeoutError:
            screen, details = last[0] if last[0] else (None, {})
            details = {k: v for k, v in details.items() if k != "extents"}
            raise AssertionError("the window never showed %s; last seen %r %r" % (sorted(wanted), screen, details))

    def click(self, window, x, y):
        """A real pointer click (XTEST) at window coordinates."""
        ox, oy = self.display.root_position(window)
        xdotool("mousemove", str(ox + x), str(oy + y), "click", "1")
