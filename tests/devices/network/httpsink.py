#!/usr/bin/python3
"""An HTTP server for the tests of the HTTP POST device, on 127.0.0.1 and a
port the system chooses. It writes {"port": N} as its first line, then one
JSON line per request (method, path, headers, body in hex), and answers with
the status the query asks for (?status=404), a body holding a zero byte when
the query holds "zero=1", else "reply to: " and the request body. A request
body that holds "slow" is answered half a second late, so that two requests
overlap."""

import json
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        query = parse_qs(urlparse(self.path).query)
        print(json.dumps({"method": self.command, "path": self.path,
                          "headers": dict(self.headers.items()), "body": body.hex()}), flush=True)
        if b"slow" in body:
            time.sleep(0.5)
        reply = b"before\0after" if "zero" in query else b"reply to: " + body
        self.send_response(int(query.get("status", ["200"])[0]))
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(json.dumps({"port": server.server_address[1]}), flush=True)
server.serve_forever()
