#!/usr/bin/env python3
# Known-answer bytes of the node's small request-response messages, built with Python's
# struct module alone. Regenerate with:
#   python3 tests/data/node_codecs/make_vectors.py > tests/data/node_codecs/vectors.txt
# Each line: a message name, then its bytes in hex.
#
# These messages are no protocol buffers (save content_like_with_proof, laid out by hand below):
# each is the protocol's own framing of 4-byte big-endian lengths before texts and byte strings,
# 8-byte big-endian numbers and one-byte flags, which protoc cannot write. The member proofs in
# them come from hmac and hashlib over the HKDF key; the page answer's proof is also made with
# the openssl command line and must agree.
import hashlib
import hmac
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto"))
from make_group_crypto_vectors import hkdf_sha256  # noqa: E402


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


def field(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return u32(len(b)) + b


def sized(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return struct.pack(">H", len(b)) + b


# A member's proof that it holds the group's key: the group key 00 01 .. 1f, the asker's peer id
# the identity-multihash form of an Ed25519 key 20 21 .. 3f.
GROUP_KEY = bytes(range(32))
ASKER = bytes.fromhex("002408011220") + bytes(range(0x20, 0x40))
PROOF_KEY = hkdf_sha256(b"", GROUP_KEY, b"crvt3/sync/member/v1/key", 32)
PROOF = hmac.new(PROOF_KEY, b"crvt3/sync/member/v1" + sized("grupo-ñ") + sized(ASKER), hashlib.sha256).digest()

# The held protocol's proofs are the same construction over a chat's id: the asker's above, and
# the answerer's, whose peer id is the Ed25519 key 40 41 .. 5f.
ANSWERER = bytes.fromhex("002408011220") + bytes(range(0x40, 0x60))
HELD_ASKER_PROOF = hmac.new(PROOF_KEY, b"crvt3/sync/member/v1" + sized("chat-ñ") + sized(ASKER), hashlib.sha256).digest()
HELD_ANSWER_PROOF = hmac.new(PROOF_KEY, b"crvt3/sync/member/v1" + sized("chat-ñ") + sized(ANSWERER), hashlib.sha256).digest()
# A history page's responder shows its own proof over the group's id to an asker who showed one.
PAGE_ANSWER_PROOF = hmac.new(PROOF_KEY, b"crvt3/sync/member/v1" + sized("grupo-ñ") + sized(ANSWERER), hashlib.sha256).digest()


def openssl_member_proof(group_key, chat_id, peer):
    """The same proof from `openssl kdf ... HKDF` (the key) and `openssl mac ... HMAC` (the proof)."""
    def run(command, data=None):
        out = subprocess.run(command, input=data, capture_output=True, check=True).stdout
        return bytes.fromhex(out.decode().strip().replace(":", ""))
    key = run(["openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "hexkey:" + group_key.hex(),
               "-kdfopt", "salt:", "-kdfopt", "info:crvt3/sync/member/v1/key", "HKDF"])
    return run(["openssl", "mac", "-digest", "SHA256", "-macopt", "hexkey:" + key.hex(), "HMAC"],
               b"crvt3/sync/member/v1" + sized(chat_id) + sized(peer))


assert openssl_member_proof(GROUP_KEY, "grupo-ñ", ANSWERER) == PAGE_ANSWER_PROOF


def bits(flags):
    packed = bytearray((len(flags) + 7) // 8)
    for i, flag in enumerate(flags):
        if flag:
            packed[i // 8] |= 0x80 >> (i % 8)
    return u32(len(flags)) + bytes(packed)


# The same member's like of a message carries the proof bound to it: the voter is the asker above.
# openssl gives the same bytes: write the HMAC's input (the tag, then the three sized parts) to a
# file and run `openssl mac -digest SHA256 -macopt hexkey:<member_proof_key> -in FILE HMAC`.
LIKED = "01a2d0fe-3031-7000-aefd-1568effb6d74"
LIKE_PROOF = hmac.new(PROOF_KEY, b"crvt3/like/member/v1" + sized("grupo-ñ") + sized(ASKER) + sized(LIKED),
                      hashlib.sha256).digest()


def varint(n):
    out = b""
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def pb_bytes(number, b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return varint(number << 3 | 2) + varint(len(b)) + b


# A ContentLike as protocol buffers lay it out, its proof in field 8 after the signature; older
# readers skip the field they do not know.
SIGNATURE = bytes([0x5A]) * 64
CONTENT_LIKE = (pb_bytes(1, "like-1") + pb_bytes(2, LIKED) + pb_bytes(3, "grupo-ñ") + pb_bytes(4, ASKER)
                + varint(5 << 3 | 1) + struct.pack("<d", 0.25) + varint(6 << 3) + varint(1700000000)
                + pb_bytes(7, SIGNATURE) + pb_bytes(8, LIKE_PROOF))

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
    # The same two with the asker's proof: one that names no row writes an empty one before it.
    "member_proof_key": PROOF_KEY,
    "sync_request_member": field("grupo-ñ") + u64(1700000000) + field("") + field(PROOF),
    "sync_request_after_row_member": field("grupo-ñ") + u64(1700000000) + field("id-ü-7") + field(PROOF),
    "like_member_proof": LIKE_PROOF,
    "content_like_with_proof": CONTENT_LIKE,
    "sync_response": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01",
    # The same answer carrying the authors' withdrawals: one more list after the flag, written
    # only when it holds something, which older readers never reach.
    "sync_response_with_deletions": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01" + field(b"del"),
    # Which of three sends the answerer holds, asked with the asker's proof; the answer's ten bits
    # run over two bytes, the last six padding; an answer to nothing, from a node without the key.
    "held_request": field("chat-ñ") + u32(3) + field("id-1") + field("id-ü-2") + field("id-3")
    + field(HELD_ASKER_PROOF),
    "held_response": bits([1, 0, 1, 1, 0, 0, 0, 0, 0, 1]) + field(HELD_ANSWER_PROOF),
    "held_response_empty": bits([]) + field(b""),
    # The same answer to an own device, with the group's people after the withdrawals: an empty
    # withdrawal list goes before them.
    "sync_response_with_people": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01" + field(b"") + field(b"gente"),
    # The same answer to a member, with the responder's proof last: empty withdrawal and people
    # lists go before it. Framing from struct, the proof from hmac, checked against openssl above.
    "sync_response_with_proof": field("Nombre") + field("") + field(b"rows") + field(b"") + field(b"r")
    + u64(1500) + b"\x01" + field(b"k") + b"\x01" + field(b"") + field(b"") + field(PAGE_ANSWER_PROOF),
}

for name, data in vectors.items():
    print(name, data.hex())
