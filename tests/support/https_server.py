#!/usr/bin/env python3
"""Loopback HTTPS server for tests, with the test CA's leaf certificate.

Usage: https_server.py [--port N] MODE [ARG]
  status N    answer every request with status N and an empty body
  stall       accept and finish the TLS handshake, then never answer
  redirect    answer 302 to /elsewhere; /elsewhere answers 200
  body N      answer 200 with N bytes of body
  echo        answer 200 with a JSON account of the request (method, path, user_agent, content_type, body)
  files DIR   answer GET /NAME (a query after it is ignored) with the bytes of DIR/NAME (404 when there
              is none) and append one JSON line per request (method, path, user_agent, accept) to
              DIR/requests.jsonl
  truncated N answer 200 announcing 2N bytes of body, send N, then close the connection
  headers N   answer status N announcing 100 bytes of body, send 10, then never send the rest

Binds 127.0.0.2 (port 0 picks a free one) and prints the port on its own line once listening.
"""
import http.server
import json
import os
import ssl
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
CA_DIR = os.path.join(HERE, "..", "ca")


def make_handler(mode, arg):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            received = self.rfile.read(length) if length else b""
            if mode == "status":
                self.reply(int(arg))
            elif mode == "stall":
                threading.Event().wait()
            elif mode == "redirect":
                if self.path == "/elsewhere":
                    self.reply(200, b"arrived")
                else:
                    self.reply(302, headers=[("Location", "/elsewhere")])
            elif mode == "body":
                self.reply(200, b"x" * int(arg))
            elif mode == "files":
                with open(os.path.join(arg, "requests.jsonl"), "a") as log:
                    log.write(json.dumps({
                        "method": self.command,
                        "path": self.path,
                        "user_agent": self.headers.get("User-Agent"),
                        "accept": self.headers.get("Accept"),
                    }) + "\n")
                name = self.path.split("?", 1)[0].lstrip("/")
                path = os.path.join(arg, name)
                if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
                    self.reply(404)
                else:
                    with open(path, "rb") as f:
                        self.reply(200, f.read())
            elif mode == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(2 * int(arg)))
                self.end_headers()
                self.wfile.write(b"x" * int(arg))
                self.wfile.flush()
                self.close_connection = True
            elif mode == "headers":
                self.send_response(int(arg))
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                threading.Event().wait()
            elif mode == "echo":
                account = {
                    "method": self.command,
                    "path": self.path,
                    "user_agent": self.headers.get("User-Agent"),
                    "content_type": self.headers.get("Content-Type"),
                    "body": received.decode("utf-8", "replace"),
                }
                self.reply(200, json.dumps(account).encode(), [("Content-Type", "application/json")])
            else:
                self.reply(500)

        do_GET = do_HEAD = do_POST = handle_any

    return Handler


def main():
    argv = sys.argv[1:]
    port = 0
    if len(argv) >= 2 and argv[0] == "--port":
        port = int(argv[1])
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    mode, arg = argv[0], (argv[1] if len(argv) > 1 else None)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(CA_DIR, "server.crt"), os.path.join(CA_DIR, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.2", port), make_handler(mode, arg))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
