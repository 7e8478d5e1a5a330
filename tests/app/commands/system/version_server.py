#!/usr/bin/env python3
"""A Nerve node's "/version" for tests: Python's own http.server on 127.0.0.1.

usage: version_server.py '<json: {"/path": [status, "body"], ...}>'
Prints "<pid> <port>" on its first line, then serves until it is terminated. Other paths 404.
"""
import http.server
import json
import os
import sys

ROUTES = json.loads(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        status, body = ROUTES.get(self.path, [404, "no"])
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
