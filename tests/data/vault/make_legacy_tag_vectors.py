#!/usr/bin/env python3
"""Known answers of the legacy own-album tag, computed with Python's hashlib alone:
SHA-256 of b"corvetail/album-own-legacy/1", then group id, id, sender bytes, album name and
text, each after its length as an unsigned 64-bit big-endian integer, then the timestamp as a
signed 64-bit big-endian integer.

usage: python3 make_legacy_tag_vectors.py > legacy_tag_vectors.json
"""
import hashlib
import json
import struct


def tag(group_id, message_id, sender_hex, name, text, timestamp):
    data = b"corvetail/album-own-legacy/1"
    for field in (group_id.encode(), message_id.encode(), bytes.fromhex(sender_hex), name.encode(), text.encode()):
        data += struct.pack(">Q", len(field)) + field
    data += struct.pack(">q", timestamp)
    return hashlib.sha256(data).hexdigest()


CASES = [
    ("", "", "", "", "", 0),
    ("grupo", "m1", "0024080112", "Viaje", '{"files":[],"name":"Viaje"}', 1700000000),
    ("grup", "om1", "0024080112", "Viaje", '{"files":[],"name":"Viaje"}', 1700000000),
    ("g", "id", "ff", "Álbum ñ", "{}", -1),
]

print(json.dumps([
    {"group_id": g, "id": i, "sender_hex": s, "media_filename": n, "text": t, "timestamp": ts, "tag": tag(g, i, s, n, t, ts)}
    for g, i, s, n, t, ts in CASES
], ensure_ascii=False, indent=1))
