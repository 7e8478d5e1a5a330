#!/usr/bin/env python3
"""A Nerve node stand-in for tests: serves GET /media/<cid> on 127.0.0.1 from a JSON route table,
and answers POSTs to the routes the table names "POST <path>".

Usage: nerve_stub.py ROUTES.json   (prints the port it listens on, then serves until killed)
ROUTES.json: {"/media/<cid>": {"status": 200, "type": "video/mp4", "file": "body.bin"},
              "POST /push-message": {"status": 204, "record": "bodies.bin"}, ...}
A path missing from the table answers 404 (with the server's own HTML error page). A POST route
with "record" appends each body it receives to that file.
"""
import http.server
import json
import sys

ROUTES = json.load(open(sys.argv[1]))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        route = ROUTES.get(self.path)
        if route is None:
            self.send_error(404)
            return
        body = b""
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        if "type" in route:
            self.send_header("Content-Type", route["type"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        route = ROUTES.get("POST " + self.path)
        if route is None:
            self.send_error(404)
            return
        if "record" in route:
            with open(route["record"], "ab") as f:
                f.write(body)
        self.send_response(route.get("status", 200))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
