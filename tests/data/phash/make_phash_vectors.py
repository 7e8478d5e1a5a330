#!/usr/bin/python3
"""Known answers for the node's perceptual hash of pictures, computed outside the node.

The pictures are made from a formula (the C++ test makes the same pixels and writes them as PNG
with ffmpeg), saved as PNG and decoded again with Pillow; the hash is then worked out step by
step with numpy in 32-bit floats where the node uses them (the two Lanczos passes and the grey
conversion) and Python floats (64-bit) for the cosine sums. sin() of a 32-bit float is the C
library's sinf, called through ctypes, as a C++ std::sin(float) would call it.

Run once with Debian's python3-numpy and python3-pil (apt-get install python3-numpy python3-pil):
    /usr/bin/python3 tests/data/phash/make_phash_vectors.py > tests/data/phash/vectors.txt
Each output line: name, mode (L, RGB or RGBA), width, height, hash.
"""
import ctypes
import io
import math
import sys

import numpy as np
from PIL import Image

F = np.float32
LIBM = ctypes.CDLL("libm.so.6")
LIBM.sinf.restype = ctypes.c_float
LIBM.sinf.argtypes = [ctypes.c_float]
PI = F(math.pi)  # the 32-bit float nearest to pi

CASES = [
    ("grey_97x61", "L", 97, 61),
    ("rgb_200x150", "RGB", 200, 150),
    ("rgba_64x48", "RGBA", 64, 48),
    ("rgb_20x13", "RGB", 20, 13),
    ("rgb_32x32", "RGB", 32, 32),
    ("grey_3x500", "L", 3, 500),
]


def pixels(mode, width, height):
    """Row by row, channel by channel: a gradient per channel with noise from a 31-bit LCG."""
    channels = {"L": 1, "RGB": 3, "RGBA": 4}[mode]
    state = 12345
    out = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                state = (state * 1103515245 + 12345) % (1 << 31)
                noise = (state >> 16) & 255
                if c == 3:
                    out.append((x * 11 + y * 13) % 256)
                else:
                    out.append((x * (3 + c) + y * (5 + 2 * c) + (noise >> 2)) % 256)
    return bytes(out)


def sinc(t):
    a = F(t * PI)
    if t == F(0):
        return F(1)
    return F(F(LIBM.sinf(a)) / a)


def lanczos3(x):
    if abs(x) < F(3):
        return F(sinc(x) * sinc(F(x / F(3))))
    return F(0)


def weights(n, out_len):
    """Per output position: the first source position and the normalised weights."""
    ratio = F(F(n) / F(out_len))
    sratio = F(1) if ratio < F(1) else ratio
    support = F(F(3) * sratio)
    rows = []
    for j in range(out_len):
        centre = F(F(F(j) + F(0.5)) * ratio)
        left = int(math.floor(F(centre - support)))
        left = min(max(left, 0), n - 1)
        right = int(math.ceil(F(centre + support)))
        right = min(max(right, left + 1), n)
        centre = F(centre - F(0.5))
        ws = []
        total = F(0)
        for i in range(left, right):
            w = lanczos3(F(F(F(i) - centre) / sratio))
            ws.append(w)
            total = F(total + w)
        rows.append((left, [F(w / total) for w in ws]))
    return rows


def resize32(img):
    """img: uint8 array height x width x channels. Vertical pass, then horizontal."""
    height, width, channels = img.shape
    if (width, height) == (32, 32):
        return img
    vertical = np.zeros((32, width, channels), dtype=F)
    for j, (left, ws) in enumerate(weights(height, 32)):
        for x in range(width):
            for c in range(channels):
                t = F(0)
                for k, w in enumerate(ws):
                    t = F(t + F(F(img[left + k, x, c]) * w))
                vertical[j, x, c] = t
    out = np.zeros((32, 32, channels), dtype=np.uint8)
    for i, (left, ws) in enumerate(weights(width, 32)):
        for y in range(32):
            for c in range(channels):
                t = F(0)
                for k, w in enumerate(ws):
                    t = F(t + F(vertical[y, left + k, c] * w))
                t = min(max(t, F(0)), F(255))
                out[y, i, c] = int(math.floor(t + 0.5))  # t >= 0: half away from zero
    return out


def grey(img):
    channels = img.shape[2]
    if channels == 1:
        return img[:, :, 0].astype(np.int64)
    g = np.zeros((32, 32), dtype=np.int64)
    scale = F(0.003921569)
    for y in range(32):
        for x in range(32):
            r, gr, b = (F(F(img[y, x, c]) * scale) for c in range(3))
            luma = F(F(F(r * F(0.2126)) + F(gr * F(0.7152))) + F(b * F(0.0722)))
            value = F(luma * F(255))
            g[y, x] = min(max(int(math.floor(value + 0.5)), 0), 255)
    return g


def phash(p):
    coeffs = []
    for u in range(8):
        for v in range(8):
            total = 0.0
            for x in range(32):
                cu = math.cos((2 * x + 1) * math.pi * u / 64)
                for y in range(32):
                    total += math.cos((2 * y + 1) * math.pi * v / 64) * (float(p[y, x]) * cu)
            coeffs.append(total)
    median = sorted(coeffs[1:])[31]
    bits = 0
    for k, value in enumerate(coeffs):
        if value >= median:
            bits |= 1 << (63 - k)
    return "%016x" % bits


def decoded(mode, width, height):
    """The pixels as Pillow reads them back from a PNG it wrote; alpha dropped."""
    png = io.BytesIO()
    Image.frombytes(mode, (width, height), pixels(mode, width, height)).save(png, format="PNG")
    img = Image.open(io.BytesIO(png.getvalue()))
    img.load()
    if img.mode == "RGBA":
        img = img.convert("RGB")
    array = np.asarray(img, dtype=np.uint8)
    return array.reshape(height, width, -1)


def main():
    for name, mode, width, height in CASES:
        print(name, mode, width, height, phash(grey(resize32(decoded(mode, width, height)))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
