"""The update feed of the test build, https://127.0.0.4:47443/desktop/: latest.json and one
release archive, served over HTTPS with the test CA's leaf certificate.

- Feed: serves a manifest and an archive; the archive can be cut short (the full length is
  announced, half the bytes are sent, then the connection closes).
- StalledFeed: accepts connections on the feed's address and never answers (not even the TLS
  handshake).
"""
import platform
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler

from harness import TlsServer

FEED_HOST, FEED_PORT = "127.0.0.4", 47443
FEED_ORIGIN = "https://%s:%d" % (FEED_HOST, FEED_PORT)
MANIFEST_PATH = "/desktop/latest.json"
ARCHIVE_PATH = "/desktop/vemra-9.9.9-%s.tar.gz"


def platform_key():
    """The manifest's platform entry the running build reads."""
    machine = platform.machine()
    return "linux-aarch64" if machine in ("aarch64", "arm64") else "linux-x86_64"


def archive_path():
    return ARCHIVE_PATH % platform_key()


class Feed:
    """The feed's HTTPS server. Set manifest (bytes), archive (bytes) and truncate (bool) at any
    time; requests() lists (method, path) as they came."""

    def __init__(self):
        self.manifest = None
        self.archive = None
        self.truncate = False
        self._lock = threading.Lock()
        self._requests = []
        self._server = None

    def start(self):
        self._server = TlsServer(FEED_HOST, FEED_PORT, _handler_for(self))

    def stop(self):
        server, self._server = self._server, None
        if server is not None:
            server.close()

    def requests(self, path=None):
        with self._lock:
            return [r for r in self._requests if path is None or r[1] == path]

    def _record(self, method, path):
        with self._lock:
            self._requests.append((method, path))


def _handler_for(feed):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            feed._record(self.command, path)
            if path == MANIFEST_PATH and feed.manifest is not None:
                return self._send(feed.manifest, "application/json")
            if path == archive_path() and feed.archive is not None:
                body = feed.archive
                if feed.truncate:
                    return self._send(body, "application/gzip", cut=len(body) // 2)
                return self._send(body, "application/gzip")
            return self._send(b"not found", "text/plain", status=404)

        def _send(self, body, content_type, status=200, cut=None):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))  # the whole length, even when cut
            self.end_headers()
            self.wfile.write(body if cut is None else body[:cut])
            self.wfile.flush()
            if cut is not None:
                self.close_connection = True

    return Handler


class StalledFeed:
    """Accepts connections on the feed's address, reads nothing and answers nothing."""

    def __init__(self):
        self._sock = None
        self._thread = None
        self._held = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()

    def start(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((FEED_HOST, FEED_PORT))
        sock.listen(16)
        sock.settimeout(0.1)
        self._sock = sock
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._held.append((time.monotonic(), conn))

    def accepted(self):
        """Monotonic times of the connections taken so far."""
        with self._lock:
            return [t for t, _ in self._held]

    def stop(self):
        if self._sock is None:
            return
        self._stopping.set()
        self._thread.join(timeout=5)
        self._sock.close()
        self._sock = None
        with self._lock:
            for _, conn in self._held:
                conn.close()
            self._held.clear()
