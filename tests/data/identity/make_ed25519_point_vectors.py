#!/usr/bin/env python3
"""Which 32-byte strings decode as Ed25519 points, computed outside our code.

RFC 8032 section 5.1.3 with Python integers: y (the low 255 bits, little-endian) must be
below p = 2^255 - 19, and x^2 = (y^2 - 1) / (d y^2 + 1) must be a square modulo p (Euler's
criterion), with x = 0 only when the sign bit (bit 255) is clear. Points of small order count
as points. The strings are SHA-256 of "ed25519 point <n>", half of them with the sign bit
flipped, plus the edge cases listed below.

Run: python3 make_ed25519_point_vectors.py > ed25519_point_vectors.json
"""
import hashlib
import json

P = 2**255 - 19
D = -121665 * pow(121666, P - 2, P) % P


def decodes(encoding: bytes) -> bool:
    number = int.from_bytes(encoding, "little")
    sign = number >> 255
    y = number & ((1 << 255) - 1)
    if y >= P:
        return False
    u = (y * y - 1) % P
    v = (D * y * y + 1) % P
    if u == 0:
        return sign == 0
    x2 = u * pow(v, P - 2, P) % P
    return pow(x2, (P - 1) // 2, P) == 1


def little(number: int, sign: int = 0) -> bytes:
    return (number | (sign << 255)).to_bytes(32, "little")


strings = []
for n in range(200):
    digest = bytearray(hashlib.sha256(b"ed25519 point %d" % n).digest())
    if n % 2:
        digest[31] ^= 0x80
    strings.append(bytes(digest))
strings += [
    little(0), little(0, 1),          # y = 0
    little(1), little(1, 1),          # y = 1: x = 0, so the sign bit must be clear
    little(P - 1), little(P - 1, 1),  # y = -1
    little(P), little(P + 1),         # y not below p
    little(2**255 - 1),
]
vectors = [{"encoding": s.hex(), "decodes": decodes(s)} for s in strings]
print(json.dumps({"vectors": vectors}, indent=1))
