#!/usr/bin/env python3
"""Known answers for the archive registration envelope, computed without the project's code.

    cd tests/data/groups && python3 make_archive_vectors.py > archive_vectors.json

The Ed25519 public key and signature come from the openssl command line, the peer id's
Base58 text from the Bitcoin alphabet written out below, the protocol-buffer bytes from protoc
and archive_request.proto.
"""
import json
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ED25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b657004220420")
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def run(command, data=None, cwd=None):
    return subprocess.run(command, input=data, capture_output=True, check=True, cwd=cwd).stdout


def with_file(data, action):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        return action(path)
    finally:
        os.unlink(path)


def ed25519_public(seed):
    der = with_file(ED25519_PRIVATE_DER + seed, lambda path: run(
        ["openssl", "pkey", "-inform", "DER", "-in", path, "-pubout", "-outform", "DER"]))
    return der[-32:]


def ed25519_sign(seed, message):
    def sign(key_path):
        return with_file(message, lambda message_path: run(
            ["openssl", "pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", key_path, "-in", message_path]))
    return with_file(ED25519_PRIVATE_DER + seed, sign)


def base58(data):
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = BASE58[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def text_bytes(data):
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def protoc(message, text):
    return run(["protoc", "--encode=" + message, "archive_request.proto"], text.encode(), cwd=HERE)


def vector(seed, group_id, time):
    # Identity multihash of the protobuf-encoded public key (key type 1 = Ed25519).
    peer = bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + ed25519_public(seed)
    signing_text = "archive:%s:%s:%d" % (group_id, base58(peer), time)
    signature = ed25519_sign(seed, signing_text.encode())
    request = protoc("ArchiveRequest", 'group_id: "%s" peer_id: %s timestamp: %d signature: %s' % (
        group_id, text_bytes(peer), time, text_bytes(signature)))
    envelope = protoc("GossipEnvelope", "envelope_type: 14 payload: %s sender_peer_id: %s timestamp: %d" % (
        text_bytes(request), text_bytes(peer), time))
    return {
        "seed": seed.hex(),
        "group_id": group_id,
        "time": time,
        "peer_id": base58(peer),
        "signing_text": signing_text,
        "envelope": envelope.hex(),
        "made_with": "openssl pkey/pkeyutl (Ed25519), protoc --encode, base58 in this script",
    }


print(json.dumps({"archive_envelopes": [
    vector(bytes(range(32)), "0123456789abcdef0123456789abcdef", 1700000000),
    vector(bytes([0xA5] * 32), "g", 1),
]}, indent=2))
