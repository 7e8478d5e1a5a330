#!/usr/bin/env python3
"""Known HLS pieces of a small hand-made MP4, written from the published rules of the init
segment, the fragmented-MP4 segments and the VOD playlist with Python's standard library only.

    cd tests/data/media && python3 make_hls_vectors.py > hls_vectors.json
"""
import hashlib
import json
import struct


def box(kind, payload):
    return struct.pack(">I", len(payload) + 8) + kind + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def u32s(*values):
    return b"".join(struct.pack(">I", v) for v in values)


# Two tracks: video (id 1, timescale 1000, twelve 10-byte samples of 500 ms, sync samples 1
# and 9, composition offset 1000 each) and audio (id 2, timescale 48000, twenty 6-byte samples
# of 1024 ticks). One sample per chunk, video then audio in one mdat, the moov last.
VIDEO = dict(tid=1, handler=b"vide", timescale=1000, sizes=[10] * 12, duration=500, sync=[1, 9], cto=1000)
AUDIO = dict(tid=2, handler=b"soun", timescale=48000, sizes=[6] * 20, duration=1024, sync=None, cto=None)


def trak(t, first):
    offsets, at = [], first
    for size in t["sizes"]:
        offsets.append(at)
        at += size
    n = len(t["sizes"])
    stbl = (full(b"stsd", 0, 0, u32s(0)) + full(b"stts", 0, 0, u32s(1, n, t["duration"]))
            + full(b"stsc", 0, 0, u32s(1, 1, 1, 1)) + full(b"stsz", 0, 0, u32s(0, n, *t["sizes"]))
            + full(b"stco", 0, 0, u32s(n, *offsets)))
    if t["sync"]:
        stbl += full(b"stss", 0, 0, u32s(len(t["sync"]), *t["sync"]))
    if t["cto"]:
        stbl += full(b"ctts", 0, 0, u32s(1, n, t["cto"]))
    matrix = [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000]
    tkhd = full(b"tkhd", 0, 7, u32s(0, 0, t["tid"], 0, 0, 0, 0, 0, 0, *matrix, 320 << 16, 240 << 16))
    hdlr = full(b"hdlr", 0, 0, u32s(0) + t["handler"] + u32s(0, 0, 0) + b"\0")
    mdia = box(b"mdia", full(b"mdhd", 0, 0, u32s(0, 0, t["timescale"], 0, 0)) + hdlr
               + box(b"minf", box(b"stbl", stbl)))
    return box(b"trak", tkhd + mdia)


ftyp = box(b"ftyp", b"isom" + u32s(0x200) + b"isomiso2mp41")
media = (bytes(16 + k for k in range(12) for _ in range(10)) + bytes(32 + k for k in range(20) for _ in range(6)))
mvhd = full(b"mvhd", 0, 0, u32s(0, 0, 1000, 6000) + bytes(80))
first = len(ftyp) + 8
moov = box(b"moov", mvhd + trak(VIDEO, first) + trak(AUDIO, first + sum(VIDEO["sizes"])))
mp4 = ftyp + box(b"mdat", media) + moov

# Init: the moov with every sample table's count cleared, the movie duration cleared and an
# mvex of one trex per track, appended inside the moov.
CONTAINERS = {b"trak", b"mdia", b"minf", b"stbl", b"edts", b"udta", b"mvex"}
TABLES = {b"stts", b"stsc", b"stss", b"ctts", b"stco", b"co64"}


def emptied(data):
    out, at = b"", 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at:at + size]
        if kind in CONTAINERS:
            body = body[:8] + emptied(body[8:])
        elif kind in TABLES:
            body = body[:12] + u32s(0) + body[16:]
        elif kind == b"stsz":
            body = body[:16] + u32s(0) + body[20:]
        elif kind == b"mvhd":
            body = body[:24] + u32s(0) + body[28:]
        out += body
        at += size
    return out


trex = b"".join(box(b"trex", u32s(0, t["tid"], 1, 0, 0, 0)) for t in (VIDEO, AUDIO))
mvex = box(b"mvex", trex)
init = ftyp + box(b"moov", emptied(moov[8:]) + mvex)

# Segments: a cut before the first sync sample after four seconds of video: [0, 8) and [8, 12).
sample_offset = {1: [first + 10 * k for k in range(12)], 2: [first + 120 + 6 * k for k in range(20)]}


def traf(t, indexes, base, video):
    cto = video and t["cto"]
    flags = 0x301 if not video else (0xF01 if cto else 0x701)
    entries = b""
    for i in indexes:
        entries += u32s(t["duration"], t["sizes"][i])
        if video:
            entries += u32s(0x02000000 if (i + 1) in t["sync"] else 0x01010000)
        if cto:
            entries += u32s(t["cto"])
    trun = full(b"trun", 1 if cto else 0, flags, u32s(len(indexes), 0) + entries)
    tfhd = full(b"tfhd", 0, 0x020000, u32s(t["tid"]))
    tfdt = full(b"tfdt", 1, 0, struct.pack(">Q", base))
    return box(b"traf", tfhd + tfdt + trun)


def segment(video_range, audio_range, sequence):
    video_bytes = b"".join(mp4[sample_offset[1][i]:sample_offset[1][i] + 10] for i in video_range)
    audio_bytes = b"".join(mp4[sample_offset[2][i]:sample_offset[2][i] + 6] for i in audio_range)
    trafs = traf(VIDEO, video_range, video_range[0] * 500, True)
    if audio_range:
        trafs += traf(AUDIO, audio_range, audio_range[0] * 1024, False)
    moof = bytearray(box(b"moof", box(b"mfhd", u32s(0, sequence)) + trafs))
    # The data offsets: each trun's field 16 bytes into it, counted from the moof's start.
    runs = [i for i in range(len(moof)) if moof[i:i + 4] == b"trun"]
    struct.pack_into(">I", moof, runs[0] - 4 + 16, len(moof) + 8)
    if audio_range:
        struct.pack_into(">I", moof, runs[1] - 4 + 16, len(moof) + 8 + len(video_bytes))
    return bytes(moof) + box(b"mdat", video_bytes + audio_bytes)


segments = [segment(list(range(0, 8)), list(range(20)), 1), segment(list(range(8, 12)), [], 2)]
sha = lambda b: hashlib.sha256(b).hexdigest()
playlist = ("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init_%s.mp4\"\n" % sha(init)
            + "#EXTINF:4.000000,\nseg_%s.m4s\n" % sha(segments[0])
            + "#EXTINF:2.000000,\nseg_%s.m4s\n" % sha(segments[1]) + "#EXT-X-ENDLIST\n")

json.dump({
    "command": "cd tests/data/media && python3 make_hls_vectors.py > hls_vectors.json",
    "mp4": mp4.hex(),
    "init": init.hex(),
    "segments": [s.hex() for s in segments],
    "playlist": playlist,
}, __import__("sys").stdout, indent=1)
print()
