#!/usr/bin/env python3
"""Known answers for invitation files and join links, computed without any of the project's code.

    cd tests/data/invitation && python3 make_invitation_vectors.py > invitation_vectors.json

The JSON text comes from Python's json module (indent=2, ensure_ascii=False), base64url and
percent-encoding from base64 and urllib.parse, base58 is written out below, and the Ed25519 key
and signatures come from the openssl command line (Ed25519 signatures are deterministic). The
first entry's group id is the one its creator fields make: the first 16 bytes of SHA-256
(hashlib) over the name at creation, the creator's peer id and the instant in nanoseconds as a
signed 64-bit little-endian integer.
"""
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import urllib.parse

ED25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b657004220420")
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def run(command, data=None):
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def base58(data):
    number = int.from_bytes(data, "big")
    out = ""
    while number:
        number, rest = divmod(number, 58)
        out = B58[rest] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def with_key_file(seed, action):
    with tempfile.TemporaryDirectory() as folder:
        der = os.path.join(folder, "key.der")
        with open(der, "wb") as f:
            f.write(ED25519_PRIVATE_DER + seed)
        return action(folder, der)


def public_key(seed):
    def action(folder, der):
        spki = run(["openssl", "pkey", "-inform", "DER", "-in", der, "-pubout", "-outform", "DER"])
        return spki[-32:]
    return with_key_file(seed, action)


def sign(seed, message):
    def action(folder, der):
        data = os.path.join(folder, "message")
        with open(data, "wb") as f:
            f.write(message)
        return run(["openssl", "pkeyutl", "-sign", "-inkey", der, "-keyform", "DER", "-rawin", "-in", data])
    return with_key_file(seed, action)


def peer_id_text(key):
    # identity multihash (code 0, length 36) of the protobuf PublicKey {Type: Ed25519, Data: key}
    return base58(bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + key)


def group_id(name_at_creation, creator_peer_id, nanos):
    return hashlib.sha256(name_at_creation.encode() + creator_peer_id + struct.pack("<q", nanos)).digest()[:16].hex()


def signed_text(entry):
    return "invite-v1:{group_id}:{key_version}:{key_hex}:{signed_by}:{timestamp}".format(**entry)


def make_entry(seed, signer, group_id, key_hex, key_version, timestamp, name, description, extra):
    entry = {
        "group_id": group_id,
        "name": name,
        "description": description,
        "key_hex": key_hex,
        "key_version": key_version,
        "signed_by": signer,
        "timestamp": timestamp,
    }
    entry["signature"] = sign(seed, signed_text(entry).encode()).hex()
    entry.update(extra)
    return entry


def compact_link(entry, signer_key):
    name = entry["name"].strip().encode()
    token = (bytes([1]) + bytes.fromhex(entry["group_id"]) + bytes.fromhex(entry["key_hex"])
             + bytes([entry["key_version"]]) + bytes.fromhex(entry["signature"]) + signer_key
             + entry["timestamp"].to_bytes(4, "little") + bytes([len(name)]) + name)
    return "corvetail://join/" + base64.urlsafe_b64encode(token).decode().rstrip("="), token.hex()


def long_link(entry):
    q = lambda text: urllib.parse.quote(text, safe="")
    link = "corvetail://join/{}?k={}&v={}&s={}&by={}&t={}".format(
        entry["group_id"], entry["key_hex"], entry["key_version"], entry["signature"],
        q(entry["signed_by"]), entry["timestamp"])
    name = entry["name"].strip()
    return link + ("&n=" + q(name) if name else "")


def main():
    seed = bytes(range(1, 33))
    key = public_key(seed)
    signer = peer_id_text(key)
    exported_at = 1718000000
    made_at_ns = 1717000000123456789
    signer_id = bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + key
    first = make_entry(seed, signer, group_id("Amigos", signer_id, made_at_ns),
                       "8b" * 16 + "4e" * 16, 3, exported_at, "Amigos & \"vecinos\" = ñandú 🦤",
                       "Línea uno\nlínea\tdos \\ fin", {"creator": "Ana", "created_at": 1717000000,
                                                        "members": 4, "videos": 2, "photos": 7,
                                                        "creator_peer_id": signer,
                                                        "created_at_ns": made_at_ns,
                                                        "name_at_creation": "Amigos"})
    second = make_entry(seed, signer, "00112233445566778899aabbccddeeff", "0f" * 32, 1, exported_at,
                        "  Solo  ", "", {})
    pack = {"format": "corve-invitation/1", "exported_by": signer, "exported_at": exported_at,
            "groups": [first, second]}
    single = {"format": "corve-invitation/1", "exported_by": signer, "exported_at": exported_at,
              "groups": [first]}
    first_link, first_token = compact_link(first, key)
    second_link, second_token = compact_link(second, key)
    vectors = {
        "made_with": "python3 json/base64/urllib.parse + openssl pkey/pkeyutl (Ed25519)",
        "secret_seed_hex": seed.hex(),
        "public_key_hex": key.hex(),
        "peer_id": signer,
        "signed_text": signed_text(first),
        "pack_json": json.dumps(pack, indent=2, ensure_ascii=False),
        "single_json": json.dumps(single, indent=2, ensure_ascii=False),
        "links": [
            {"entry": 0, "compact": first_link, "token_hex": first_token, "long": long_link(first)},
            {"entry": 1, "compact": second_link, "token_hex": second_token, "long": long_link(second)},
        ],
    }
    json.dump(vectors, sys.stdout, indent=2, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
