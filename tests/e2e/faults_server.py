"""A server on the web-origin address that takes connections and then drops them, for the tests of
a misbehaving web origin. Each connection is held at its point of failure until the test releases
it, so the test can see the loader wait before the drop happens.

Modes:
- "close": accepts the TCP connection and closes it before any TLS;
- "close-after-handshake": completes the TLS handshake and closes without answering the request;
- "reset-in-handshake": reads the client's first handshake bytes and resets the connection (RST).
"""
import os
import socket
import ssl
import struct
import threading
import time

from harness import CA_DIR

MODES = ("close", "close-after-handshake", "reset-in-handshake")
HOLD_LIMIT = 30.0  # a connection nobody releases is dropped anyway, so no thread outlives the test long


class DroppingServer:

    def __init__(self, host, port):
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(os.path.join(CA_DIR, "server.crt"), os.path.join(CA_DIR, "server.key"))
        self._cond = threading.Condition()
        self._mode = MODES[0]
        self._gate = threading.Event()
        self._connections = []  # (monotonic time at the point of failure, mode)
        self._closed = False
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(16)
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def set_mode(self, mode):
        """Later connections fail this way, and are held until the next release()."""
        assert mode in MODES, mode
        with self._cond:
            self._mode = mode
            self._gate = threading.Event()

    def release(self):
        """Lets the held connections fail now."""
        with self._cond:
            self._gate.set()

    def connections(self, mode=None):
        with self._cond:
            return [t for t, m in self._connections if mode is None or m == mode]

    def wait_connections(self, count, mode, timeout):
        """Times of the connections in mode once there are count of them."""
        with self._cond:
            if not self._cond.wait_for(lambda: len([1 for _, m in self._connections if m == mode]) >= count,
                                       timeout):
                raise TimeoutError("fewer than %d connections in mode %s within %.1f s" % (count, mode, timeout))
            return [t for t, m in self._connections if m == mode]

    def close(self):
        with self._cond:
            self._closed = True
            self._gate.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=5)

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return  # closed
            with self._cond:
                if self._closed:
                    conn.close()
                    return
                mode, gate = self._mode, self._gate
            threading.Thread(target=self._serve, args=(conn, mode, gate), daemon=True).start()

    def _arrived(self, mode):
        with self._cond:
            self._connections.append((time.monotonic(), mode))
            self._cond.notify_all()

    def _serve(self, conn, mode, gate):
        conn.settimeout(HOLD_LIMIT)
        try:
            if mode == "close-after-handshake":
                conn = self._context.wrap_socket(conn, server_side=True)
            elif mode == "reset-in-handshake":
                conn.recv(5)  # the record header of the ClientHello: the handshake has begun
            self._arrived(mode)
            gate.wait(HOLD_LIMIT)
            if mode == "reset-in-handshake":
                # Linger with a zero time-out: close() sends RST instead of FIN.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()
