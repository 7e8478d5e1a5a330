#!/usr/bin/env python3
"""A real program's delivery record, on the namespace run_delivery_record.sh made.

An inbox node stub answers "/health" with an inbox and takes delivery records on HTTP; the
program knows it only from "nerve_nodes.txt". Within a minute the program's record arrives: a
PUT of "/inbox/{address}/delivery" whose address hashes the signing key, whose signature over
the request form verifies (openssl), and whose body is a sealed record of at most 4,096 bytes.
The program then says it published the record on one node of one.

  delivery_record.py --bin PROGRAM --ns NS --work DIR
"""
import argparse
import base64
import hashlib
import http.server
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nat"))
from nat_traversal import Failure, InNamespace, Node, fail, wait_for  # noqa: E402

STUB_IP = "10.78.0.1"
PUBLISH_TIMEOUT_S = 60
# The DER head of an Ed25519 public key (RFC 8410), before its 32 bytes.
ED25519_SPKI_HEAD = bytes.fromhex("302a300506032b6570032100")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verifies(public_key, message, signature):
    """openssl's verdict on an Ed25519 signature."""
    with tempfile.TemporaryDirectory() as folder:
        paths = {name: os.path.join(folder, name) for name in ("key.der", "message", "signature")}
        for name, data in (("key.der", ED25519_SPKI_HEAD + public_key), ("message", message),
                           ("signature", signature)):
            with open(paths[name], "wb") as out:
                out.write(data)
        run = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                              paths["key.der"], "-rawin", "-in", paths["message"], "-sigfile",
                              paths["signature"]], capture_output=True, text=True, timeout=30)
        return run.returncode == 0


class Stub(http.server.BaseHTTPRequestHandler):
    records = []

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/health":
            self.answer(200, b'{"inbox":true,"status":"ok"}')
        else:
            self.answer(404)

    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        if self.path.startswith("/inbox/") and self.path.endswith("/delivery"):
            Stub.records.append((self.path, dict(self.headers.items()), body))
            self.answer(201, b'{"ok":true}')
        else:
            self.answer(404)


def check_record(path, headers, body):
    headers = {name.lower(): value for name, value in headers.items()}
    for name in ("x-pc-pk", "x-pc-ts", "x-pc-sig"):
        if name not in headers:
            fail(f"the record's PUT carries no {name}: {sorted(headers)}")
    public_key = b64url_decode(headers["x-pc-pk"])
    address = path[len("/inbox/"):-len("/delivery")]
    if len(public_key) != 32 or address != b64url(hashlib.sha256(public_key).digest()[:24]):
        fail(f"the record's path {path} does not hash its key {headers['x-pc-pk']}")
    if not headers["x-pc-ts"].isdigit():
        fail(f"the record's time is not decimal digits: {headers['x-pc-ts']!r}")
    signed = "\n".join(["pchat/v1", "PUT", path, headers["x-pc-ts"], hashlib.sha256(body).hexdigest()]).encode()
    if not verifies(public_key, signed, b64url_decode(headers["x-pc-sig"])):
        fail(f"the record's signature does not verify over {signed!r}")
    if not 0 < len(body) <= 4096 or body[:2] != b"\x01\x01":
        fail(f"the record's body is no sealed record: {len(body)} bytes starting {body[:2].hex()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--ns", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    with InNamespace(args.ns):
        server = http.server.ThreadingHTTPServer((STUB_IP, 0), Stub)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stub_url = f"http://{STUB_IP}:{server.server_address[1]}"

    node = Node("a", args.ns, STUB_IP, args.bin, args.work)
    node.prepare_bootstrap([])
    with open(os.path.join(node.account, "nerve_nodes.txt"), "w") as out:
        out.write(stub_url + "\n")
    try:
        node.start()
        wait_for("the delivery record on the stub", lambda: Stub.records, PUBLISH_TIMEOUT_S, [node])
        for record in Stub.records:
            check_record(*record)
        said = "registro de entrega publicado en 1 de 1 nodos"
        # The log is written in blocks: what the running node has not written yet, its stop does.
        node.stop()
        if said not in node.log():
            fail(f"the program never said \"{said}\"")
        print(f"a: {len(Stub.records)} delivery record(s) on {stub_url}, signed and sealed", flush=True)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        node.stop()
        server.shutdown()

if __name__ == "__main__":
    sys.exit(main())
