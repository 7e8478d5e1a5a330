#!/usr/bin/env python3
# Makes vectors.json with Python's own hmac and the cryptography package's AES-GCM (Debian's
# python3-cryptography), apart from the program's and the page's code:
#   python3 tests/data/page_proofs/make_vectors.py > tests/data/page_proofs/vectors.json
# One value checked with openssl as well, the key claim:
#   printf 'corvetail claim\n41597\n%s' 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef \
#     | openssl dgst -sha256 -mac HMAC -macopt hexkey:000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
#   SHA2-256(stdin)= 2870f2e16263cef5c78f87b430afa8913b6e1252873924c229567b990405ee24
import base64
import hashlib
import hmac
import json

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = bytes(range(32))  # the launch key
credential = bytes(range(0x80, 0xA0))  # the page's own
account_secret = bytes(range(0x40, 0x60))
port = "41597"
nonce = "ab" * 32
start = "0123456789abcdef" * 4


def mac(k, text):
    return hmac.new(k, text.encode("ascii"), hashlib.sha256).hexdigest()


def line(label, *middle):
    return "\n".join([label, port, *middle, start])


port_secret = bytes.fromhex(mac(account_secret, "corvetail page\n" + port))


def claimed(secret, follows):
    return mac(credential, "\n".join([line("corvetail claimed", nonce), secret, "1" if follows else "0"]))


# What the page keeps in its storage, sealed under the port's page secret.
storage_key = bytes.fromhex(mac(port_secret, "corvetail page storage"))
storage_name = "composer-drafts-sealed"
storage_iv = bytes(range(0x70, 0x7C))
storage_plain = '{"g":{"text":"Borrador: llego tarde, ñandú","at":5}}'
storage_sealed = AESGCM(storage_key).encrypt(storage_iv, storage_plain.encode("utf-8"), storage_name.encode("ascii"))
print(json.dumps({
    "inputs": {"key": key.hex(), "credential": credential.hex(), "account_secret": account_secret.hex(),
               "port": port, "nonce": nonce, "start": start, "port_secret": port_secret.hex()},
    "key_hello": mac(key, line("corvetail hello", nonce)),
    "key_claim": mac(key, line("corvetail claim")),
    "page_hello": mac(credential, line("corvetail page hello", nonce)),
    "page_claim": mac(credential, line("corvetail page claim")),
    "claimed_follows": claimed(port_secret.hex(), True),
    "claimed_unfollowed": claimed(port_secret.hex(), False),
    "claimed_without_secret": claimed("", False),
    "calls": mac(credential, line("corvetail calls")),
    "stream": mac(credential, line("corvetail stream", nonce)),
    "storage": {"key": storage_key.hex(), "name": storage_name, "iv": storage_iv.hex(), "plain": storage_plain,
                "sealed": base64.b64encode(storage_sealed).decode("ascii")},
}, indent=2, ensure_ascii=False))
