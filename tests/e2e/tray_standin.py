"""A stand-in daemon on control.sock for the tray tests: it answers /health, the status and
state documents the test sets, /halvorn/quit and /halvorn/enroll-callback, and records every
request. It can also run as a program (`python3 tray_standin.py SOCKET`), serving /health and
a plain status until killed, for a tray that starts `tandrel-halvorn serve` itself."""
import http.server
import json
import os
import socketserver
import sys
import threading
import time

STATUS = {"version": "1.0.1", "machineName": "pc", "agentsRunning": 0,
          "account": {"signedIn": False}, "attach": {"linked": False}}


class _Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class StandinDaemon:
    def __init__(self, sock_path):
        self.sock_path = str(sock_path)
        self.requests = []  # (method, path, parsed body or None)
        self.lock = threading.Lock()
        self.status = (200, dict(STATUS))
        self.state = (200, {"vms": [{"tabs": []}]})
        self.enroll = (200, {"ok": True})
        self.delays = {}  # path: seconds before answering
        self.quits = threading.Event()
        self.server = None

    def reply_for(self, method, path, body):
        if path == "/health":
            return 200, {"status": "ok", "service": "tandrel-halvorn"}
        if path == "/halvorn/status":
            return self.status
        if path == "/state":
            return self.state
        if path == "/halvorn/quit":
            self.quits.set()
            return 200, {"ok": True}
        if path == "/halvorn/enroll-callback":
            return self.enroll
        if path.startswith("/echo"):
            return 200, {"method": method, "path": path, "body": body}
        return 404, {"error": "unknown halvorn verb " + path}

    def start(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def address_string(self):
                return "local"

            def handle_one(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                body = json.loads(raw) if raw else None
                with owner.lock:
                    owner.requests.append((method, self.path, body, raw))
                delay = owner.delays.get(self.path)
                if delay:
                    time.sleep(delay)
                code, obj = owner.reply_for(method, self.path, body)
                data = json.dumps(obj).encode()
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.handle_one("GET")

            def do_POST(self):
                self.handle_one("POST")

        if os.path.exists(self.sock_path):
            os.unlink(self.sock_path)
        self.server = _Server(self.sock_path, Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def seen(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path]

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None
        if os.path.exists(self.sock_path):
            os.unlink(self.sock_path)


if __name__ == "__main__":
    StandinDaemon(sys.argv[1]).start()
    while True:
        time.sleep(3600)
