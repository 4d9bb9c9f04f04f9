"""Loopback HTTP server for the self-updater tests and the download benchmark.

Serves the files of one folder on 127.0.0.1 at a free port and prints the
port on its first line of output. Paths:
  /repos/<owner>/<name>/releases   the folder's releases.json (status from releases.status)
  /files/<name>                    a file of the folder
  /slow/<name>                     the same, 4 KiB every 50 ms
  /status/<code>                   an empty answer with that status
  /redirect?to=<address>           302 to the address
  /stall                           promises 1000 bytes, sends 10, then nothing
  /reset                           closes the connection without an answer
  /endless                         sends bytes until the client goes away
Standard library only; never anything but the loopback address.
"""
import http.server
import os
import shutil
import socket
import struct
import sys
import time
import urllib.parse

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_plain(self, code, body=b"", headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, path, slow=False):
        if not os.path.isfile(path):
            return self.send_plain(404)
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            if not slow:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
                return
            while True:
                chunk = f.read(4096)
                if not chunk:
                    return
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(0.05)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        try:
            if parts[0] == "repos" and parts[-1] == "releases":
                status = 200
                status_file = os.path.join(ROOT, "releases.status")
                if os.path.exists(status_file):
                    status = int(open(status_file).read())
                if status != 200:
                    return self.send_plain(status)
                return self.send_file(os.path.join(ROOT, "releases.json"))
            if parts[0] in ("files", "slow") and len(parts) == 2:
                return self.send_file(os.path.join(ROOT, parts[1]), parts[0] == "slow")
            if parts[0] == "status":
                return self.send_plain(int(parts[1]))
            if parts[0] == "redirect":
                to = urllib.parse.parse_qs(url.query)["to"][0]
                return self.send_plain(302, headers=[("Location", to)])
            if parts[0] == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(3600)
                return
            if parts[0] == "reset":
                # Linger 0: the close sends a reset, not an orderly end.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                os.close(self.connection.detach())
                return
            if parts[0] == "endless":
                self.send_response(200)
                self.end_headers()
                block = b"e" * 65536
                while True:
                    self.wfile.write(block)
            self.send_plain(404)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
