#!/usr/bin/python3
"""An HTTP server for the tests of the HTTP POST device, on 127.0.0.1 and a
port the system chooses. It writes {"port": N} as its first line, then one
JSON line per request (method, path, headers, body in hex), and answers with
the status the query asks for (?status=404), a body holding a zero byte when
the query holds "zero=1", else "reply to: " and the request body. A request
body that holds "held" is answered only once the test has written a line to
the sink's standard input, so that a later request can overtake it."""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


# One line of standard input lets one held request go.
released = threading.Semaphore(0)


def release_on_input():
    for _ in sys.stdin:
        released.release()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        query = parse_qs(urlparse(self.path).query)
        print(json.dumps({"method": self.command, "path": self.path,
                          "headers": dict(self.headers.items()), "body": body.hex()}), flush=True)
        # The bound keeps a forgotten release from holding the sink for ever.
        if b"held" in body:
            released.acquire(timeout=60)
        reply = b"before\0after" if "zero" in query else b"reply to: " + body
        self.send_response(int(query.get("status", ["200"])[0]))
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


threading.Thread(target=release_on_input, daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(json.dumps({"port": server.server_address[1]}), flush=True)
server.serve_forever()
