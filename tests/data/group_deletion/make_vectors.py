#!/usr/bin/env python3
"""Known answers for a creator's signed deletion of a group, computed without the project's code.

    cd tests/data/group_deletion && python3 make_vectors.py > vectors.json

The group id is the first 16 bytes of SHA-256 over the name, the creator's peer id and the
creation instant in nanoseconds (signed 64-bit, little-endian), from hashlib; the Ed25519 public
key and signature come from the openssl command line (through the helpers of
../crypto/make_group_crypto_vectors.py), the creator's Base58 text from the Bitcoin alphabet
written out there, the protocol-buffer bytes from protoc and ../proto/records.proto: the deletion
itself and the people list of a history page for a group its responder purged, which carries a
member's signed leave (../member_leave/signed_vectors.json's first) and the deletion, and the
same list with the origin of the group's id beside them (what the id was made from: the name,
the creator's peer id and the instant), as it goes to an asker that proves the key.
"""
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.join(HERE, "..", "proto")
sys.path.insert(0, os.path.join(HERE, "..", "crypto"))
from make_group_crypto_vectors import base58, ed25519_public, ed25519_sign, escaped, peer_id_of, run  # noqa: E402


def protoc(message, text, way="--encode="):
    return run(["protoc", "--proto_path=" + PROTO, way + message, os.path.join(PROTO, "records.proto")], text)


with open(os.path.join(HERE, "..", "member_leave", "signed_vectors.json")) as leaves_file:
    LEAVE = json.load(leaves_file)["signed_leaves"][0]


def vector(seed, name, created_at_ns, time):
    creator = peer_id_of(ed25519_public(seed))
    group_id = hashlib.sha256(name.encode() + creator + created_at_ns.to_bytes(8, "little", signed=True)).digest()[:16].hex()
    signing_text = "delete_group:%s:%s:%d" % (group_id, base58(creator), time)
    signature = ed25519_sign(seed, signing_text.encode())
    deletion_text = 'group_id: "%s" creator_peer_id: %s timestamp: %d signature: %s' % (
        group_id, escaped(creator), time, escaped(signature))
    deletion = protoc("GroupDeletion", deletion_text.encode())
    leave = bytes.fromhex(LEAVE["leave"])
    leave_text = protoc("MemberLeave", leave, "--decode=").decode()
    people = protoc("PagePeople", ("leaves { %s } deletion { %s }" % (leave_text, deletion_text)).encode())
    origin_text = 'name_at_creation: %s creator_peer_id: %s created_at_ns: %d' % (
        escaped(name.encode()), escaped(creator), created_at_ns)
    with_origin = protoc("PagePeople", ("leaves { %s } deletion { %s } origin { %s }" % (
        leave_text, deletion_text, origin_text)).encode())
    return {
        "seed": seed.hex(),
        "name": name,
        "created_at_ns": created_at_ns,
        "group_id": group_id,
        "time": time,
        "creator": base58(creator),
        "signing_text": signing_text,
        "deletion": deletion.hex(),
        "leave": leave.hex(),
        "people": people.hex(),
        "creator_peer_id": creator.hex(),
        "people_with_origin": with_origin.hex(),
        "made_with": "hashlib SHA-256, openssl pkey/pkeyutl (Ed25519), protoc --encode, base58 of "
                     "../crypto/make_group_crypto_vectors.py",
    }


print(json.dumps({"group_deletions": [
    vector(bytes([0x07] * 32), "Cuatro", 1767225600123456789, 1767229200),
    vector(bytes(range(32)), "Fin ñ", 1000000000, 2),
]}, indent=2, ensure_ascii=False))
