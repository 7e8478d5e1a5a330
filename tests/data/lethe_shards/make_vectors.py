#!/usr/bin/env python3
# Own shard prefixes of a few peer ids, computed with hashlib over the peer id's byte form
# (the identity multihash of an Ed25519 public key), never over its text. Regenerate with:
#   python3 tests/data/lethe_shards/make_vectors.py > tests/data/lethe_shards/vectors.txt
# Each line: the peer id's base58 text, then the first 3 hex digits of SHA-256(bytes), which
# give the prefixes at widths 4, 8 and 12. The line named "own5" is the first of these ids
# whose prefix at width 4 is 5.
import hashlib

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def peer_bytes(seed):
    # identity multihash (0x00, length 36) of the protobuf key: type Ed25519, 32 key bytes
    return bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + bytes([seed] * 32)


own5 = None
for seed in range(64):
    data = peer_bytes(seed)
    prefix = hashlib.sha256(data).hexdigest()[:3]
    if seed < 6:
        print(base58(data), prefix)
    if own5 is None and prefix[0] == "5":
        own5 = (base58(data), prefix)
print("own5", own5[0], own5[1])
