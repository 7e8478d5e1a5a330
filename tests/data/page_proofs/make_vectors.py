#!/usr/bin/env python3
# Makes vectors.json with Python's own hmac, apart from the program's and the page's code:
#   python3 tests/data/page_proofs/make_vectors.py > tests/data/page_proofs/vectors.json
import hashlib
import hmac
import json

key = bytes(range(32))
account_secret = bytes(range(0x40, 0x60))
port = "41597"
nonce = "ab" * 32
start = "0123456789abcdef" * 4


def mac(k, text):
    return hmac.new(k, text.encode("ascii"), hashlib.sha256).digest()


def line(label):
    return "\n".join([label, port, nonce, start])


port_secret = mac(account_secret, "corvetail page\n" + port)
pad = mac(port_secret, line("corvetail key"))
print(json.dumps({
    "inputs": {"key": key.hex(), "account_secret": account_secret.hex(), "port": port, "nonce": nonce,
               "start": start, "port_secret": port_secret.hex()},
    "hello": mac(key, line("corvetail hello")).hex(),
    "calls": mac(key, "\n".join(["corvetail calls", port, start])).hex(),
    "stream": mac(key, line("corvetail stream")).hex(),
    "account": mac(port_secret, line("corvetail account")).hex(),
    "wrapped_key": bytes(a ^ b for a, b in zip(key, pad)).hex(),
}, indent=2))
