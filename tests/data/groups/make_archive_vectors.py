#!/usr/bin/env python3
"""Known answers for the archive registration envelope, computed without the project's code.

    cd tests/data/groups && python3 make_archive_vectors.py > archive_vectors.json

The Ed25519 public key and signature come from the openssl command line (through the helpers of
../crypto/make_group_crypto_vectors.py), the peer id's Base58 text from the Bitcoin alphabet
written out there, the protocol-buffer bytes from protoc and archive_request.proto.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "crypto"))
from make_group_crypto_vectors import base58, ed25519_public, ed25519_sign, escaped, peer_id_of, run  # noqa: E402

def protoc(message, text):
    return run(["protoc", "--proto_path=" + HERE, "--encode=" + message, os.path.join(HERE, "archive_request.proto")],
               text.encode())


def vector(seed, group_id, time):
    peer = peer_id_of(ed25519_public(seed))
    signing_text = "archive:%s:%s:%d" % (group_id, base58(peer), time)
    signature = ed25519_sign(seed, signing_text.encode())
    request = protoc("ArchiveRequest", 'group_id: "%s" peer_id: %s timestamp: %d signature: %s' % (
        group_id, escaped(peer), time, escaped(signature)))
    envelope = protoc("GossipEnvelope", "envelope_type: 14 payload: %s sender_peer_id: %s timestamp: %d" % (
        escaped(request), escaped(peer), time))
    return {
        "seed": seed.hex(),
        "group_id": group_id,
        "time": time,
        "peer_id": base58(peer),
        "signing_text": signing_text,
        "envelope": envelope.hex(),
        "made_with": "openssl pkey/pkeyutl (Ed25519), protoc --encode, base58 of ../crypto/make_group_crypto_vectors.py",
    }


print(json.dumps({"archive_envelopes": [
    vector(bytes(range(32)), "0123456789abcdef0123456789abcdef", 1700000000),
    vector(bytes([0xA5] * 32), "g", 1),
]}, indent=2))
