#!/usr/bin/python3
"""HTTPS test server for the updater: feed_server.py CERT KEY ROOT

Prints its port on the first line, then serves until killed or until its standard input
closes (so it ends with the test program, however that ends):
  /files/NAME        the file ROOT/NAME, with its length
  /gated/NAME        the same, once ROOT/NAME.open exists (waits for it up to a minute)
  /status/CODE       that status with a short body
  /redirect/ADDRESS  302 to ADDRESS (the rest of the path, as written)
  /stream/N          N zero bytes without an announced length
  /declare/N         announces N bytes, sends 16, then closes
  /stall             announces 100 bytes, sends 16, then waits a minute
"""
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def head(self, code, length=None, extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        kind, _, arg = self.path[1:].partition("/")
        if kind == "gated":
            gate = os.path.join(ROOT, os.path.basename(arg) + ".open")
            until = time.monotonic() + 60
            while not os.path.exists(gate) and time.monotonic() < until:
                time.sleep(0.02)
            kind = "files"
        if kind == "files":
            path = os.path.join(ROOT, os.path.basename(arg))
            if not os.path.isfile(path):
                self.head(404, 9)
                self.wfile.write(b"not found")
                return
            with open(path, "rb") as f:
                data = f.read()
            self.head(200, len(data))
            self.wfile.write(data)
        elif kind == "status":
            self.head(int(arg), 5)
            self.wfile.write(b"error")
        elif kind == "redirect":
            self.head(302, 0, [("Location", arg)])
        elif kind == "stream":
            self.head(200)
            left = int(arg)
            chunk = bytes(1 << 16)
            while left > 0:
                n = min(left, len(chunk))
                self.wfile.write(chunk[:n])
                left -= n
        elif kind == "declare":
            self.head(200, int(arg))
            self.wfile.write(bytes(16))
        elif kind == "stall":
            self.head(200, 100)
            self.wfile.write(bytes(16))
            self.wfile.flush()
            time.sleep(60)
        else:
            self.head(404, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


CERT, KEY, ROOT = sys.argv[1:4]
server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
