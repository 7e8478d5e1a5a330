#!/usr/bin/env python3
"""Page placement and page digests of the account state, by Python's hashlib alone.

    python3 tests/data/account_state/page_placement.py > tests/data/account_state/page_placement.json
"""
import hashlib
import json
import struct

KEYS = [
    "grp/00112233445566778899aabbccddeeff", "gkey/00112233445566778899aabbccddeeff",
    "chat/ffeeddccbbaa99887766554433221100", "lnk/0123456789abcdef0123456789abcdef",
    "vault/file/bafy-one", "vault/album/verano", "vault/member/bafy-one/verano",
    "inv/00112233445566778899aabbccddeeff", "block/0024080112", "read/00112233445566778899aabbccddeeff",
    "mod/disc/p1", "mod/filter", "set/inbox_epoch", "set/allow_from_groups", "profile/name",
    "msgdel/00112233445566778899aabbccddeeff/m1", "left/00112233445566778899aabbccddeeff", "grp/", "x",
]
LAYOUTS = [0, 1, 2, 3, 4, 5, 8, 16, 100, 1024]


def h(text):
    return struct.unpack(">I", hashlib.sha256(text.encode()).digest()[:4])[0]


def page_of(key, layout):
    if layout < 2:
        return 0
    n = layout
    q = n // 4
    q1 = max(q, 1)
    if key.startswith("vault/"):
        base = q + q1 if layout >= 4 else 1
        return base + h(key) % (n - base)
    for prefix in ("grp/", "lnk/", "gkey/", "chat/"):
        if key.startswith(prefix):
            return q + h(key[len(prefix):]) % q if layout >= 4 else 0
    return h(key) % q1


def digest(entries):
    out = b""
    for key, lamport, device, wall_s, value in entries:
        out += struct.pack(">I", len(key)) + key.encode()
        out += struct.pack(">QQq", lamport, device, wall_s)
        if value is None:
            out += b"\x00"
        else:
            out += b"\x01" + struct.pack(">I", len(value)) + value
    return hashlib.sha256(out).hexdigest()


ENTRIES = [
    ("grp/a", 1, 0xFEDCBA9876543210, -7, bytes([1, 2, 3])),
    ("grp/b", 2**63 - 1, 1, 1700000000, b""),
    ("grp/c", 3, 2, 5, None),
]
print(json.dumps({
    "placement": [{"key": k, "layout": l, "page": page_of(k, l)} for l in LAYOUTS for k in KEYS],
    "digests": [
        {"entries": [], "digest": digest([])},
        {"entries": [[k, str(la), str(d), w, None if v is None else v.hex()] for k, la, d, w, v in ENTRIES],
         "digest": digest(ENTRIES)},
    ],
}, indent=1))
