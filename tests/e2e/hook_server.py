"""A stand-in daemon for the hook reporter: an HTTP server on control.sock that records each
request and answers as a test tells it to (a status, or never)."""
import http.server
import json
import os
import socketserver
import threading


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        server = self.server
        server.requests.append((self.command, self.path, json.loads(body) if body else None))
        if server.hang:
            server.release.wait(30)
            return
        reply = json.dumps(server.reply_body).encode()
        self.send_response(server.status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class _Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def get_request(self):
        conn, _ = self.socket.accept()
        return conn, ("local", 0)


class HookServer:
    """Serves on `sock_path` until closed. `status` and `reply_body` set each answer; with
    `hang` the server reads the request and never answers."""

    def __init__(self, sock_path, status=200, reply_body=None, hang=False):
        self.path = str(sock_path)
        self._server = _Server(self.path, _Handler)
        self._server.requests = []
        self._server.status = status
        self._server.reply_body = {"ok": True} if reply_body is None else reply_body
        self._server.hang = hang
        self._server.release = threading.Event()
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def requests(self):
        return list(self._server.requests)

    def close(self):
        self._server.release.set()
        self._server.shutdown()
        self._server.server_close()
        os.unlink(self.path)
