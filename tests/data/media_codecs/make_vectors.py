#!/usr/bin/env python3
# Known-answer bytes of the two media transfer protocols and of SipHash-1-3, built with Python's
# standard library alone. Regenerate with:
#   PYTHONHASHSEED=0 python3 tests/data/media_codecs/make_vectors.py > tests/data/media_codecs/vectors.txt
# With PYTHONHASHSEED=0, hash() of a non-empty bytes value is SipHash-1-3 with both keys zero
# (Python 3.11+), reduced modulo 2**64 here. Each line: a name, then hex bytes or a decimal number.
import os
import struct
import sys

if os.environ.get("PYTHONHASHSEED") != "0" or sys.version_info < (3, 11):
    sys.exit("run with PYTHONHASHSEED=0 on Python 3.11 or later")

CID = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08".encode()


def u16(n):
    return struct.pack(">H", n)


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


vectors = {
    "v1_request": CID,
    "v1_response": u32(10) + b"image/jpeg" + bytes(range(7)),
    "v2_meta_request": b"\x00" + u16(len(CID)) + CID,
    "v2_chunk_request": b"\x01" + u16(len(CID)) + CID + u64(4194304) + u32(65536),
    "v2_meta_response": b"\x00" + u64(10485760) + u16(9) + b"video/mp4" + b"\x01",
    "v2_chunk_response": b"\x01" + u64(4096) + u32(5) + b"\xde\xad\xbe\xef\x00",
    "v2_error_response": b"\x02" + u16(9) + b"not found",
}
for name, data in vectors.items():
    print(name, data.hex())

sips = {
    "siphash_abc": b"abc",
    "siphash_range64": bytes(range(64)),
    "siphash_cid_ff": CID + b"\xff",
}
for name, data in sips.items():
    print(name, hash(data) % 2**64)
