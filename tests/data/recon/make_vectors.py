#!/usr/bin/env python3
# Known-answer bytes of set reconciliation, built with Python's hashlib alone. Regenerate with:
#   python3 tests/data/recon/make_vectors.py > tests/data/recon/vectors.txt
# Each line: a vector name, then its bytes in hex.
import hashlib

KEY = bytes(range(16))


def leb128(n):
    out = bytearray()
    while True:
        group = n & 0x7F
        n >>= 7
        if n:
            out.append(group | 0x80)
        else:
            out.append(group)
            return bytes(out)


def item_id(key, stamp, ident):
    return hashlib.sha256(b"crvt3/recon/item/v1" + key + stamp.to_bytes(8, "little") + ident).digest()


def fingerprint(key, accumulator, count):
    data = b"crvt3/recon/fp/v1" + key + (accumulator % 2**256).to_bytes(32, "little") + leb128(count)
    return hashlib.sha256(data).digest()[:16]


def fingerprint_of_items(key, items):
    total = sum(int.from_bytes(item_id(key, s, i), "little") for s, i in items)
    return fingerprint(key, total, len(items))


# A range-set message: algorithm byte, then per range bound, mode, payload.
def bound(prev, b):
    if b is None:
        return b"\x00"
    stamp, prefix = b
    return leb128(stamp - prev + 1) + leb128(len(prefix)) + prefix


def range_set(ranges):
    out = b"\x01"
    prev = 0
    for upper, mode, payload in ranges:
        out += bound(prev, upper) + bytes([mode])
        if mode == 1:
            fp, count = payload
            out += fp + leb128(count)
        elif mode == 2:
            out += leb128(len(payload))
            item_prev = prev
            for stamp, ident in payload:
                out += leb128(stamp - item_prev) + leb128(len(ident)) + ident
                item_prev = stamp
        prev = 0 if upper is None else upper[0]
    return out


ITEMS = [(5, b"a"), (7, b"bb"), (7, b"bc")]
FP = fingerprint_of_items(KEY, ITEMS)

vectors = {
    "key": KEY,
    "item_id": item_id(KEY, 1700000000123, b"msg-1"),
    "fingerprint_empty": fingerprint(KEY, 0, 0),
    "fingerprint_items": FP,
    "fingerprint_full_accumulator_count_128": fingerprint(KEY, 2**256 - 1, 128),
    "range_set_whole": range_set([(None, 1, (FP, 3))]),
    "range_set_mixed": range_set([
        ((3, b""), 0, None),
        ((10, b"ab"), 1, (FP, 300)),
        (None, 2, [(10, b"ab"), (12, b"x"), (400, b"yyy")]),
    ]),
}

for name, data in vectors.items():
    print(name, data.hex())
