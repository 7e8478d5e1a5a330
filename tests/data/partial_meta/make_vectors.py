#!/usr/bin/env python3
# Known answers of the partial-download side record, written by Python's own json module in
# compact form with the members in their declared order. Run: python3 make_vectors.py
import json

def record(total, mime, received, bitmap, chunk, ranges=None, head_only=False):
    r = {"total_size": total, "mime_type": mime, "bytes_received": received,
         "bitmap_hex": bitmap, "chunk_size": chunk}
    if ranges is not None:
        r["start_ranges"] = [list(p) for p in ranges]
    if head_only:
        r["head_only"] = True
    return json.dumps(r, separators=(",", ":"), ensure_ascii=False)

def bitmap(held, n):
    data = bytearray((n + 7) // 8)
    for i in held:
        data[i // 8] |= 0x80 >> (i % 8)
    return data.hex()

vectors = [
    record(5000000, "video/mp4", 0, bitmap([], 3), 2097152),
    record(5000000, "video/mp4", 2902848, bitmap([0, 2], 3), 2097152),
    record(20971520, "image/jpeg", 6291456, bitmap([0, 1, 9], 10), 2097152),
    record(5000000, "video/mp4", 0, bitmap([], 3), 2097152, [(0, 65536), (2100000, 2400000)]),
    record(5000000, "video/mp4", 0, bitmap([], 3), 2097152, [(0, 1048576)], True),
    record(7, "text/plain; charset=\"utf-8\"\u00f1", 0, None, None),
]
with open("vectors.txt", "w", encoding="utf-8") as out:
    for v in vectors:
        out.write(v + "\n")
