#!/usr/bin/env python3
# Known-answer bytes of the node's small request-response messages, built with Python's
# struct module alone. Regenerate with:
#   python3 tests/data/node_codecs/make_vectors.py > tests/data/node_codecs/vectors.txt
# Each line: a message name, then its bytes in hex.
import struct


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


def field(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return u32(len(b)) + b


vectors = {
    "thumbs_request": field("grupo-ñ") + u32(2) + field("cid-a") + field("cid-b"),
    "thumbs_response": u32(2) + field("cid-a") + field(b"\x89PNG") + field("cid-b") + field(b""),
    "repl_query_request": field("g1"),
    "repl_query_response": b"\x01" + u64(1234) + u64(3) + b"\x00",
    "pin_request": field("bafy-cid") + u32(4),
    "pin_response": b"\x02",
    "nerve_request": field("g1") + u64(1700000000),
    "nerve_response": b"\x01" + u64(42) + field("Nombre") + field("") + field("c1\nc2\nc3")
    + b"raw message data",
    "media_digest_request": u32(2) + field("g1") + u64(1700000000) + field("g2") + u64(0),
    "media_digest_response": u32(1) + field("g1") + u64(7),
    "dir_sync_request": u64(0x0102030405060708),
    "dir_sync_response": field(b""),
    # A history page request of an older asker, then one that names the last row it holds of
    # that second; the answer ends with the flag that says the responder pages by row.
    "sync_request": field("grupo-ñ") + u64(1700000000),
    "sync_request_after_row": field("grupo-ñ") + u64(1700000000) + field("id-ü-7"),
    "sync_response": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01",
    # The same answer carrying the authors' withdrawals: one more list after the flag, written
    # only when it holds something, which older readers never reach.
    "sync_response_with_deletions": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01" + field(b"del"),
}

for name, data in vectors.items():
    print(name, data.hex())
