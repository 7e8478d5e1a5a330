#!/usr/bin/env python3
"""Known answers for a member's signed leave, computed without the project's code.

    cd tests/data/member_leave && python3 make_signed_vectors.py > signed_vectors.json

The Ed25519 public key and signature come from the openssl command line (through the helpers of
../crypto/make_group_crypto_vectors.py), the account's Base58 text from the Bitcoin alphabet
written out there, the protocol-buffer bytes from protoc and ../proto/records.proto: the leave
itself, the envelope that carries it on the group's topic, and a history page's people list that
passes it on (the list of ../page_people/people.txt with the leave after it).
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.join(HERE, "..", "proto")
sys.path.insert(0, os.path.join(HERE, "..", "crypto"))
from make_group_crypto_vectors import base58, ed25519_public, ed25519_sign, escaped, peer_id_of, run  # noqa: E402

def protoc(message, text):
    return run(["protoc", "--proto_path=" + PROTO, "--encode=" + message, os.path.join(PROTO, "records.proto")],
               text.encode())


def vector(seed, group_id, time):
    account = peer_id_of(ed25519_public(seed))
    signing_text = "member_left:%s:%s:%d" % (group_id, base58(account), time)
    signature = ed25519_sign(seed, signing_text.encode())
    leave_text = 'group_id: "%s" account: %s timestamp: %d signature: %s' % (
        group_id, escaped(account), time, escaped(signature))
    leave = protoc("MemberLeave", leave_text)
    envelope = protoc("GossipEnvelope", "envelope_type: 15 payload: %s sender_peer_id: %s timestamp: %d" % (
        escaped(leave), escaped(account), time))
    with open(os.path.join(HERE, "..", "page_people", "people.txt")) as people_file:
        people = protoc("PagePeople", people_file.read() + "leaves { %s }\n" % leave_text)
    return {
        "seed": seed.hex(),
        "group_id": group_id,
        "time": time,
        "account": base58(account),
        "signing_text": signing_text,
        "leave": leave.hex(),
        "envelope": envelope.hex(),
        "people": people.hex(),
        "made_with": "openssl pkey/pkeyutl (Ed25519), protoc --encode, base58 of ../crypto/make_group_crypto_vectors.py",
    }


print(json.dumps({"signed_leaves": [
    vector(bytes([0x07] * 32), "0123456789abcdef0123456789abcdef", 1700000000),
    vector(bytes(range(32)), "grupo-ñ", 1),
]}, indent=2, ensure_ascii=False))
