#!/usr/bin/env python3
# Known answers for the interface's JSON strings, made with Python's standard library only:
#   python3 make_strings.py > strings.txt
# Each line: the input bytes in hex, a space, the expected JSON string in hex. Bytes that are
# not well-formed UTF-8 are replaced the way Python's decoder does (one U+FFFD per maximal
# ill-formed subpart); json.dumps with ensure_ascii=False escapes exactly '"', '\\' and the
# bytes below 0x20 (b t n f r by name, the rest as lower-case \u00xx).
import json

inputs = [
    b"",
    b"plain ascii",
    bytes(range(0x00, 0x20)),
    b'quote " and backslash \\',
    b"\x7f delete stays",
    "ñandú 🔒 Mensaje — €".encode(),
    b"\x80",
    b"\xe2\x82a",
    b"\xc0\xaf",
    b"\xed\xa0\x80",
    b"\xf4\x90\x80\x80",
    b"\xf5\xff",
    b"end \xf0\x9f\x94",
    b"\xe0\x80\x80",
    b"\xf0\x9f\x94\x92",
    b"\xef\xbf\xbf\xf4\x8f\xbf\xbf",
    "</script>\u2028".encode(),
]

for raw in inputs:
    text = raw.decode("utf-8", errors="replace")
    expected = json.dumps(text, ensure_ascii=False).encode()
    print(raw.hex() or "-", expected.hex())
