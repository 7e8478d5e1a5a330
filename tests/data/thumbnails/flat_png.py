#!/usr/bin/env python3
"""Writes a black PNG of any size without holding its pixels: the rows are compressed one by
one, so a picture of gigabytes costs megabytes to make (ffmpeg and ImageMagick would build it
whole in memory first).

    flat_png.py WIDTH HEIGHT BIT_DEPTH COLOUR_TYPE OUT    (colour types: 0 grey, 2 RGB, 6 RGBA)
"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


width, height, depth, colour = map(int, sys.argv[1:5])
channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
row = bytes(1 + width * channels * depth // 8)  # filter byte, then the row's samples
packer = zlib.compressobj(1)
idat = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
with open(sys.argv[5], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
    out.write(chunk(b"IDAT", idat))
    out.write(chunk(b"IEND", b""))
