#!/usr/bin/env python3
"""Known answers for sealing thumbnail pieces, computed without any of the project's code.

    cd tests/data/thumbnails && python3 make_sealed_thumbnail_vectors.py > sealed_thumbnail_vectors.json

A piece below 16,369 bytes is sealed as it is: the key and nonce are HKDF-SHA256 (salt
"crvt3-convergent-v1", input the SHA-256 of the plaintext, info "media-object", 44 bytes), the
seal is ChaCha20-Poly1305 (RFC 8439) with the associated data "kqpa1-ytyr-a4", and the CID is
the SHA-256 of the sealed bytes. Hashes and HKDF come from Python's hashlib and hmac;
ChaCha20-Poly1305, which Python's standard library lacks, from Node.js's built-in crypto.
Each input is a byte pattern: byte i is (i * step) mod 256.
"""
import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto"))
from make_group_crypto_vectors import hkdf_sha256  # noqa: E402

SALT = b"crvt3-convergent-v1"
INFO = b"media-object"
AAD = b"kqpa1-ytyr-a4"

NODE_SEAL = """
const crypto = require('crypto');
const [key, nonce, aad, plain] = process.argv.slice(1).map(h => Buffer.from(h, 'hex'));
const cipher = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
cipher.setAAD(aad, { plaintextLength: plain.length });
const sealed = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
process.stdout.write(sealed.toString('hex'));
"""


def vector(name, size, step, whole):
    plain = bytes((i * step) % 256 for i in range(size))
    digest = hashlib.sha256(plain).digest()
    material = hkdf_sha256(SALT, digest, INFO, 44)
    sealed_hex = subprocess.run(
        ["node", "-e", NODE_SEAL, material[:32].hex(), material[32:].hex(), AAD.hex(), plain.hex()],
        capture_output=True, check=True, text=True).stdout
    sealed = bytes.fromhex(sealed_hex)
    out = {
        "name": name,
        "size": size,
        "step": step,
        "key_hex": material.hex(),
        "plain_sha256": digest.hex(),
        "sealed_size": len(sealed),
        "sealed_tail": sealed[-32:].hex(),
        "cid": hashlib.sha256(sealed).hexdigest(),
        "made_with": "python3 hashlib+hmac, node crypto chacha20-poly1305",
    }
    if whole:
        out["sealed"] = sealed.hex()
    return out


print(json.dumps([vector("small", 100, 31, True), vector("largest piece", 16368, 7, False)], indent=2))
