#!/usr/bin/env python3
"""Known answers for the proof of a group's creator, computed without the project's code.

    cd tests/data/groups && python3 make_creator_proof_vectors.py > creator_proof_vectors.json

A group id is the lower-case hex of the first 16 bytes of SHA-256 (Python's hashlib) over the
name's UTF-8 bytes, the creator's peer id bytes and the creation instant in nanoseconds as a
signed 64-bit little-endian integer. The creators' Ed25519 public keys come from the openssl
command line (through the helpers of ../crypto/make_group_crypto_vectors.py); the records'
protocol-buffer bytes from protoc and ../proto/records.proto: a group carrying the instant and
the name at creation (fields 11 and 12), and the same group as an earlier version wrote it.

"forged" is what any member can make of the first group: the creator's peer id without its first
four bytes (the identity multihash header and the key type field) is itself a well-formed peer
id (a SHA-256 multihash, 12 20 then the key), and the name takes the four bytes it lost, so the
hashed bytes, and the id, are the same.
"""
import hashlib
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "crypto"))
from make_group_crypto_vectors import ed25519_public, escaped, peer_id_of, run  # noqa: E402


def group_id(name, peer, nanos):
    return group_id_of_bytes(name.encode(), peer, nanos)


def group_id_of_bytes(name, peer, nanos):
    return hashlib.sha256(name + peer + struct.pack("<q", nanos)).digest()[:16].hex()


def forged(made):
    peer = bytes.fromhex(made["creator_peer_id"])
    name = made["name"].encode() + peer[:4]
    creator = peer[4:]
    made_id = group_id_of_bytes(name, creator, made["created_at_ns"])
    assert made_id == made["group_id"]
    return {"of": 0, "name_at_creation_hex": name.hex(), "creator_peer_id": creator.hex(),
            "created_at_ns": made["created_at_ns"], "group_id": made_id}


def protoc(text):
    return run(["protoc", "--proto_path=" + os.path.join(HERE, "..", "proto"), "--encode=Group",
                os.path.join(HERE, "..", "proto", "records.proto")], text.encode())


CASES = [
    # (creator's Ed25519 seed byte, name at creation, instant in nanoseconds)
    (0x41, "Vecinos del 3º", 1767225600123456789),
    (0x42, "", 1),
    (0x43, "Club", -5),
]


def main():
    ids = []
    for seed_byte, name, nanos in CASES:
        peer = peer_id_of(ed25519_public(bytes([seed_byte]) * 32))
        ids.append({"creator_seed": (bytes([seed_byte]) * 32).hex(), "creator_peer_id": peer.hex(), "name": name,
                    "created_at_ns": nanos, "group_id": group_id(name, peer, nanos)})
    first = ids[0]
    peer = bytes.fromhex(first["creator_peer_id"])
    common = 'id: "%s" name: %s creator_peer_id: %s created_at: %d topic_ids: "%s" member_count: 3 ' % (
        first["group_id"], escaped("Vecinos".encode()), escaped(peer), first["created_at_ns"] // 10**9,
        "crvt3/group/" + first["group_id"])
    carried = protoc(common + 'created_at_ns: %d name_at_creation: %s' % (
        first["created_at_ns"], escaped(first["name"].encode())))
    earlier = protoc(common)
    json.dump({
        "command": "cd tests/data/groups && python3 make_creator_proof_vectors.py > creator_proof_vectors.json",
        "group_ids": ids,
        "forged": forged(ids[0]),
        "record": {"renamed_to": "Vecinos", "member_count": 3, "with_origin": carried.hex(),
                   "without_origin": earlier.hex()},
    }, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
