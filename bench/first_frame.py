"""The first frame after a seek, read through a node's media server as a player reads it: the
playlist, then the init piece and the segment that holds the seek position, joined and decoded by
ffmpeg from a pipe; and the same frame decoded from the video file on disk.

The pieces are fetched here rather than by ffmpeg's HLS reader: Debian's ffmpeg 5.1 hands out an
init piece larger than its 32 KiB buffer from byte 0 again on every read after the first, and our
init pieces are larger (they keep the emptied sample tables), while the joined bytes decode as any
fragmented MP4 does.
"""
import http.client
import subprocess
import time
import urllib.parse

from media_swarm import InNamespace, fail

# The media server holds a piece request for up to 100 s while its bytes arrive.
PIECE_TIMEOUT_S = 120
DECODE_TIMEOUT_S = 120


class MediaServer:
    """GET requests to a node's media server, from inside the node's namespace."""

    def __init__(self, node):
        base = urllib.parse.urlsplit(node.call("get_media_server_base"))
        self.namespace = node.namespace
        self.host, self.port = base.hostname, base.port
        self.prefix = base.path.rstrip("/")

    def get(self, path):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=PIECE_TIMEOUT_S)
        with InNamespace(self.namespace):
            connection.connect()
        try:
            connection.request("GET", self.prefix + path)
            answer = connection.getresponse()
            body = answer.read()
        finally:
            connection.close()
        if answer.status != 200:
            fail(f"the media server answered {answer.status} to {path}: {body[:300]!r}")
        return body


def segment_at(playlist, fraction):
    """(init piece's name, segment's name, segment's start in seconds) of the segment of the
    playlist's text that holds `fraction` of its duration."""
    init, segments, start, duration = None, [], 0.0, None
    for line in playlist.splitlines():
        if line.startswith('#EXT-X-MAP:URI="'):
            init = line[len('#EXT-X-MAP:URI="'):].split('"')[0]
        elif line.startswith("#EXTINF:"):
            duration = float(line[len("#EXTINF:"):].split(",")[0])
        elif line and not line.startswith("#") and duration is not None:
            segments.append((line, start))
            start, duration = start + duration, None
    if not init or not segments:
        fail(f"the playlist names no init piece or no segment:\n{playlist[:600]}")
    seek = fraction * start
    name, begins = next(segment for segment in reversed(segments) if segment[1] <= seek)
    return init, name, begins


def decoded_frame(arguments, what, data=None):
    """The MD5 of the first video frame ffmpeg decodes with `arguments` (its input), reading
    `data` on its standard input when given."""
    command = ["ffmpeg", "-v", "error", *arguments, "-map", "0:v:0", "-frames:v", "1", "-f", "framemd5", "-"]
    done = subprocess.run(command, input=data, capture_output=True, timeout=DECODE_TIMEOUT_S)
    frames = [line.split(b",")[-1].strip() for line in done.stdout.splitlines() if line and not line.startswith(b"#")]
    if done.returncode != 0 or len(frames) != 1:
        fail(f"{what}: {' '.join(command)} gave {len(frames)} frames ({done.returncode}): "
             f"{done.stderr.decode(errors='replace').strip()}")
    return frames[0].decode()


def first_frame_served(server, cid, fraction):
    """(seconds, frame's MD5, segment's start in seconds) of the first frame after a seek to
    `fraction` of the video `cid`, timed from the playlist's request to the decoded frame."""
    started = time.monotonic()
    init, segment, begins = segment_at(server.get(f"/hls/{cid}/playlist.m3u8").decode(), fraction)
    joined = server.get(f"/hls/{cid}/{init}") + server.get(f"/hls/{cid}/{segment}")
    frame = decoded_frame(["-i", "pipe:0"], "the first frame of the node's pieces", joined)
    return time.monotonic() - started, frame, begins


def first_frame_on_disk(path, begins):
    """(seconds, frame's MD5) of the first frame of the video file at `path` from `begins`
    seconds on. Segments begin on a key frame: the seek lands 1 ms past it, and without an
    accurate seek ffmpeg decodes from that key frame, the frame the node's segment opens with."""
    started = time.monotonic()
    frame = decoded_frame(["-ss", f"{begins + 0.001:.3f}", "-noaccurate_seek", "-i", path], "the first frame on disk")
    return time.monotonic() - started, frame
