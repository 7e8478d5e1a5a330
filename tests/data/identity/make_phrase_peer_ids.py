#!/usr/bin/env python3
"""The peer id each published BIP-39 phrase gives, computed outside our code.

Identity key: the first 32 bytes of the phrase's BIP-39 seed with the empty passphrase
(PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic"), used as an Ed25519 secret. The public key
comes from the openssl CLI; the peer id is base58 of the identity multihash of the protobuf
public key (00 24 08 01 12 20 || key).

Run: python3 make_phrase_peer_ids.py ../bip39/vectors-english.json > phrase_peer_ids.json
"""
import hashlib
import json
import subprocess
import sys

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
PKCS8_ED25519_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def base58(data: bytes) -> str:
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = ALPHABET[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def public_key(secret: bytes) -> bytes:
    der = subprocess.run(["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"],
                         input=PKCS8_ED25519_PREFIX + secret, capture_output=True, check=True).stdout
    return der[-32:]


def peer_id(phrase: str) -> str:
    seed = hashlib.pbkdf2_hmac("sha512", phrase.encode(), b"mnemonic", 2048)
    return base58(bytes.fromhex("0024080112 20".replace(" ", "")) + public_key(seed[:32]))


vectors = json.load(open(sys.argv[1]))["english"]
json.dump([{"phrase": v[1], "peer_id": peer_id(v[1])} for v in vectors], sys.stdout, indent=1, ensure_ascii=False)
print()
