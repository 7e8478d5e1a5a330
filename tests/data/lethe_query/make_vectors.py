#!/usr/bin/env python3
# Known-answer frames of the Lethe query protocol, built with Python's struct module alone.
# Regenerate with:
#   python3 tests/data/lethe_query/make_vectors.py > tests/data/lethe_query/vectors.txt
# Each line: a frame name, then its bytes in hex ("-" for an empty frame).
import struct


def u8(n):
    return struct.pack(">B", n)


def u16(n):
    return struct.pack(">H", n)


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


def field(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return u32(len(b)) + b


def cids(items):
    return u32(len(items)) + b"".join(field(c) for c in items)


def attestation(version, cid, attester, ns, signature):
    return u8(version) + field(cid) + field(attester) + u64(ns) + field(signature)


CID = "a" * 64
ATT = attestation(1, CID, bytes([8, 1, 18, 32]) + bytes(range(32)), 1700000000123456789, bytes(range(64)))
ATT7 = attestation(7, "b" * 128, bytes(64), 0, b"")

vectors = {
    # The six requests.
    "req_has_cid": u8(1) + field(CID),
    "req_list_by_shard": u8(2) + field("ab") + u8(8) + u64(1700000000) + u32(1000),
    "req_notify": u8(3) + field(CID) + u64(20 * 1024 * 1024) + field("video/mp4"),
    "req_has_cids": u8(4) + cids(["c1", "ñ", ""]),
    "req_attestation_push": u8(5) + ATT,
    "req_attestation_query": u8(6) + cids([CID]),
    # The six responses.
    "resp_has_cid": u8(1) + u8(1) + u16(0),
    "resp_list_by_shard": u8(2) + cids(["c1", "c2"]) + u8(1) + u64(1700000042),
    "resp_notify_ack": u8(3) + u8(1),
    "resp_has_cids": u8(4) + u32(3) + bytes([1, 0, 1]),
    "resp_attestation_push_ack": u8(5) + u8(0),
    "resp_attestation_response": u8(6) + u32(2) + ATT + ATT7,
    # Edges at the caps.
    "req_has_cid_128": u8(1) + field("x" * 128),
    "req_has_cid_129": u8(1) + field("x" * 129),
    "req_has_cid_empty": u8(1) + field(""),
    "req_has_cid_bad_utf8": u8(1) + field(b"\xc3\x28"),
    "req_list_prefix_32": u8(2) + field("f" * 32) + u8(0) + u64(0) + u32(0),
    "req_list_prefix_33": u8(2) + field("f" * 33) + u8(0) + u64(0) + u32(0),
    "req_list_limit_1001": u8(2) + field("ab") + u8(8) + u64(0) + u32(1001),
    "req_has_cids_0": u8(4) + u32(0),
    "req_has_cids_1000": u8(4) + cids(["c%d" % i for i in range(1000)]),
    "req_has_cids_1001": u8(4) + u32(1001),
    "req_attestation_query_1001": u8(6) + u32(1001),
    "req_attester_65": u8(5) + u8(1) + field(CID) + field(bytes(65)),
    "req_tag_0": u8(0),
    "req_tag_7": u8(7),
    "resp_has_cid_two": u8(1) + u8(2) + u16(0xBEEF),
    "resp_list_1000": u8(2) + cids(["c%d" % i for i in range(1000)]) + u8(1) + u64(9),
    "resp_list_1001": u8(2) + u32(1001),
    "resp_has_cids_1001": u8(4) + u32(1001),
    "resp_attestations_1001": u8(6) + u32(1001),
    "resp_tag_0": u8(0),
    "resp_tag_7": u8(7),
    # Writer refusals after the first byte: what is on the stream when the refusal comes.
    "req_has_cids_written_before_long": u8(4) + u32(2) + field("c1"),
    "req_push_written_before_long": u8(5),
    "resp_list_written_before_long": u8(2) + u32(2) + field("c1"),
    "resp_attestations_written_before_long": u8(6) + u32(2) + ATT,
}

for name, data in vectors.items():
    print(name, data.hex() or "-")
