#!/usr/bin/env python3
# Makes vectors.json with Python's own hmac and the cryptography package's AES-GCM (Debian's
# python3-cryptography), apart from the program's and the page's code:
#   python3 tests/data/page_proofs/make_vectors.py > tests/data/page_proofs/vectors.json
import base64
import hashlib
import hmac
import json

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = bytes(range(32))
account_secret = bytes(range(0x40, 0x60))
handed_in = bytes(range(0x80, 0xA0))  # the handover secret the start proves
ticket = bytes(range(0xA0, 0xC0))
handed_out = bytes(range(0xC0, 0xE0))  # the handover secret a claim answers, for the next start
port = "41597"
nonce = "ab" * 32
start = "0123456789abcdef" * 4


def mac(k, text):
    return hmac.new(k, text.encode("ascii"), hashlib.sha256).digest()


def line(label):
    return "\n".join([label, port, nonce, start])


def wrapped(value, label):
    return bytes(a ^ b for a, b in zip(value, mac(handed_in, line(label)))).hex()


port_secret = mac(account_secret, "corvetail page\n" + port)
claimed = "\n".join([line("corvetail claimed"), port_secret.hex(), handed_out.hex(), ticket.hex()])

# What the page keeps in its storage, sealed under the port's page secret.
storage_key = mac(port_secret, "corvetail page storage")
storage_name = "composer-drafts-sealed"
storage_iv = bytes(range(0x70, 0x7C))
storage_plain = '{"g":{"text":"Borrador: llego tarde, ñandú","at":5}}'
storage_sealed = AESGCM(storage_key).encrypt(storage_iv, storage_plain.encode("utf-8"), storage_name.encode("ascii"))
print(json.dumps({
    "inputs": {"key": key.hex(), "account_secret": account_secret.hex(), "port": port, "nonce": nonce,
               "start": start, "port_secret": port_secret.hex(), "handed_in": handed_in.hex(),
               "ticket": ticket.hex(), "handed_out": handed_out.hex()},
    "hello": mac(key, line("corvetail hello")).hex(),
    "calls": mac(key, "\n".join(["corvetail calls", port, start])).hex(),
    "stream": mac(key, line("corvetail stream")).hex(),
    "ticket_proof": mac(ticket, line("corvetail ticket")).hex(),
    "stream_ticket_proof": mac(ticket, line("corvetail stream ticket")).hex(),
    "claim": mac(ticket, "\n".join(["corvetail claim", port, start])).hex(),
    "account": mac(handed_in, line("corvetail account")).hex(),
    "wrapped_key": wrapped(key, "corvetail key"),
    "wrapped_ticket": wrapped(ticket, "corvetail ticket pad"),
    "claimed_with_key": mac(key, claimed).hex(),
    "claimed_with_ticket": mac(ticket, claimed).hex(),
    "storage": {"key": storage_key.hex(), "name": storage_name, "iv": storage_iv.hex(), "plain": storage_plain,
                "sealed": base64.b64encode(storage_sealed).decode("ascii")},
}, indent=2, ensure_ascii=False))
