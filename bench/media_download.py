#!/usr/bin/env python3
"""The background lane's download of a 1 GiB video between real programs, each in a namespace of
its own on a bridge (tests/media/run_media_swarm.sh makes the network; nothing leaves it). A sends
the video to a group that B, C, D and E joined and each fetches it; then D, started again without
its copy and connected to the sources, fetches it in its background lane, timed from the request
to "media-ready":

  (a) links as they are: from one source (A; B, C and E stopped) against scp
      of A's stored object to D (Debian's sshd in A's namespace) and a plain TCP copy of it (one
      connection, 2 MiB reads and writes, into a file); from four sources against the same copy.
  (b) every source's link held to 100 Mbit/s each way (tc tbf): from four sources against a plain
      TCP copy over one such link (A to D).
  (c) time to first frame: D without the video or any of its pieces fetches its media server's
      playlist, then the init piece and the segment at 70 % of the video, and ffmpeg decodes the
      first frame of the two joined (bench/first_frame.py), against the same frame decoded from
      the original file on disk (links still at 100 Mbit/s).

Each ratio is the fetch's bytes per second over the reference's (for (c), the reference's time
over ours), in the same run (above 1 beats the reference); aims: one source at least 0.7 x scp,
four shaped sources at least 3 x the copy, the first frame at least 0.33 x the local decode.

  media_download.py --bin PROGRAM --hub NS --node LABEL:NS:IP ... --work DIR

Run by hand, the environment narrows it: MEDIA_DOWNLOAD_ONLY=one-source runs (a) from one source
alone (against scp), MEDIA_DOWNLOAD_ONLY=first-frame runs (c) alone (links shaped as in (b),
MEDIA_DOWNLOAD_SEEKS times, 1 unless told, D forgetting the video before each), MEDIA_DOWNLOAD_MIB=512 makes the video that size, MEDIA_DOWNLOAD_LOGS=DIR
keeps each program's log there (the run's folder goes with the network), named by node and run.
The programs log at SPDLOG_LEVEL (info unless told).
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "media"))
from media_swarm import Failure, InNamespace, SharedVideo, fail, parse_nodes, parse_swarm_options, run, shape, wait_for  # noqa: E402
from first_frame import MediaServer, first_frame_on_disk, first_frame_served  # noqa: E402

VIDEO_MIB = int(os.environ.get("MEDIA_DOWNLOAD_MIB", "1024"))
PARTS = ("all", "one-source", "first-frame")
ONLY = os.environ.get("MEDIA_DOWNLOAD_ONLY", "all")
LOGS = os.environ.get("MEDIA_DOWNLOAD_LOGS")
SEEKS = int(os.environ.get("MEDIA_DOWNLOAD_SEEKS", "1"))
SHAPED_MBIT = 100
# Over a shaped link the copy's rate is the link's: a quarter of the video shows it.
SHAPED_COPY_BYTES = 256 * 1024 * 1024
FETCH_TIMEOUT_S = 600
COPY_PORT = 47001
SSH_PORT = 2222
BLOCK = 2 * 1024 * 1024


def settle_disk():
    """Writes back what earlier steps left dirty (the swarm's five copies of the video, the last
    reference's file): a transfer timed while the kernel still flushes gigabytes of another one
    waits on the disk, and the references and ours would not start alike."""
    os.sync()


def tcp_copy(source, target, path, limit, into):
    """`limit` bytes of `path` from `source`'s namespace to a file in `target`'s over one plain
    TCP connection; the seconds it took, from the connection to the last byte written."""
    with InNamespace(source.namespace):
        listener = socket.create_server((source.ip, COPY_PORT))

    def send():
        connection, _ = listener.accept()
        with open(path, "rb") as data:
            left = limit
            while left > 0:
                block = data.read(min(BLOCK, left))
                if not block:
                    break
                connection.sendall(block)
                left -= len(block)
        connection.close()

    sender = threading.Thread(target=send)
    sender.start()
    settle_disk()
    with InNamespace(target.namespace):
        connection = socket.create_connection((source.ip, COPY_PORT))
    started = time.monotonic()
    with open(into, "wb") as out:
        while True:
            block = connection.recv(BLOCK)
            if not block:
                break
            out.write(block)
    seconds = time.monotonic() - started
    connection.close()
    sender.join()
    listener.close()
    os.remove(into)
    return seconds


class Sshd:
    """Debian's sshd in `node`'s namespace, taking a key made for the run; scp from `client`."""

    def __init__(self, node, work):
        if not os.path.exists("/usr/sbin/sshd"):
            fail("sshd is missing: run scripts/install-deps --bench")
        self.folder = os.path.join(work, "ssh")
        os.makedirs(self.folder, mode=0o700)
        self.key = os.path.join(self.folder, "client")
        host = os.path.join(self.folder, "host")
        for key in (self.key, host):
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], "the scp reference's keys")
        authorized = os.path.join(self.folder, "authorized_keys")
        with open(self.key + ".pub") as public, open(authorized, "w") as out:
            out.write(public.read())
        os.chmod(authorized, 0o600)
        self.node = node
        # Debian's service makes sshd's privilege separation folder at each boot; so does the run.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.log = os.path.join(self.folder, "sshd.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["ip", "netns", "exec", node.namespace, "/usr/sbin/sshd", "-D", "-e", "-p", str(SSH_PORT),
                 "-h", host, "-o", f"AuthorizedKeysFile={authorized}", "-o", "PermitRootLogin=prohibit-password",
                 "-o", "StrictModes=no", "-o", f"ListenAddress={node.ip}", "-o", "UsePAM=no",
                 "-o", f"PidFile={os.path.join(self.folder, 'sshd.pid')}"],
                stdout=subprocess.DEVNULL, stderr=log)
        wait_for("sshd listens", self.listening, 30)

    def listening(self):
        if self.process.poll() is not None:
            with open(self.log) as log:
                fail(f"sshd ended: {log.read()}")
        with InNamespace(self.node.namespace):
            try:
                socket.create_connection((self.node.ip, SSH_PORT), timeout=1).close()
                return True
            except OSError:
                return False

    def copy(self, client, path, into):
        settle_disk()
        started = time.monotonic()
        run(["ip", "netns", "exec", client.namespace, "scp", "-q", "-i", self.key, "-P", str(SSH_PORT),
             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
             f"root@{self.node.ip}:{path}", into], "the scp reference")
        seconds = time.monotonic() - started
        os.remove(into)
        return seconds

    def stop(self):
        self.process.terminate()
        self.process.wait()


SEEK_FRACTION = 0.7


def first_frame(d, video, sources):
    """(through D's media server, on the original file) for a seek to 70 % of the video, D
    holding none of the video's objects and connected to `sources`; both decode the same frame."""
    video.forget(d, everything=True)
    for source in sources:
        d.connect(source)
    served, frame, begins = first_frame_served(MediaServer(d), video.cid, SEEK_FRACTION)
    local, local_frame = first_frame_on_disk(video.original, begins)
    if frame != local_frame:
        fail(f"the first frame through D's media server (MD5 {frame}) is not the file's at {begins:.3f} s "
             f"(MD5 {local_frame})")
    return served, local


def summary(measure, reference, ours, theirs, size):
    """One row of `make bench`'s table: the ratio of our rate to the reference's."""
    mib = size / (1024 * 1024)
    print(f"{measure}: {ours:.2f} s ({mib / ours:.0f} MiB/s) against {reference} {theirs:.2f} s "
          f"({mib / theirs:.0f} MiB/s), ratio {theirs / ours:.2f}x", flush=True)
    print(f"summary\tmedia_download\t{measure}\t{reference}\t{theirs / ours:.3g}x\t"
          f"{mib / ours:.0f} vs {mib / theirs:.0f} MiB/s", flush=True)


def first_frame_summary(served, local):
    print(f"first frame at 70 %: {served * 1000:.0f} ms through D's media server, {local * 1000:.0f} ms "
          f"from the file on disk, ratio {local / served:.2f}x", flush=True)
    print(f"summary\tmedia_download\tfirst frame after a seek to 70 %, not downloaded\tthe same frame from the "
          f"local file\t{local / served:.3g}x\t{served * 1000:.0f} vs {local * 1000:.0f} ms", flush=True)


def size_name(size):
    mib = size / (1024 * 1024)
    return f"{mib / 1024:.0f} GiB" if mib >= 1024 else f"{mib:.0f} MiB"


def keep_logs(nodes):
    """Each node's log files (the rotated ones too) into LOGS, as "<stamp>-<label>-<file>", when
    LOGS is set."""
    if not LOGS:
        return
    os.makedirs(LOGS, exist_ok=True)
    stamp = time.strftime("%H%M%S")
    for node in nodes.values():
        if not os.path.isdir(node.account):
            continue
        for name in os.listdir(node.account):
            if name.startswith("corvetail") and ".log" in name:
                shutil.copy(os.path.join(node.account, name), os.path.join(LOGS, f"{stamp}-{node.label}-{name}"))


def main():
    if ONLY not in PARTS:
        print(f"media_download: MEDIA_DOWNLOAD_ONLY is one of {', '.join(PARTS)}, not {ONLY}", file=sys.stderr)
        return 2
    options = parse_swarm_options()
    nodes = parse_nodes(options.node, options.bin, options.work)
    sshd = None
    try:
        a, d = nodes["a"], nodes["d"]
        others = [nodes[label] for label in "bce"]
        video = SharedVideo(a, [nodes[label] for label in "bcde"], options.work, VIDEO_MIB, keep_original=True)
        stored = a.stored(video.cid)
        copy_into = os.path.join(options.work, "copy")

        def timed_fetch(sources):
            video.forget(d)
            settle_disk()
            started = video.fetch_in_background(d, sources)
            wait_for(f"D fetches the video from {len(sources)} sources",
                     lambda: d.events.count("media-ready", video.cid), FETCH_TIMEOUT_S, [d, *sources])
            seconds = d.events.last_arrival("media-ready", video.cid) - started
            video.check_stored(d)
            return seconds

        if ONLY == "first-frame":
            for source in [a, *others]:
                shape(source, options.hub, rate_mbit=SHAPED_MBIT)
            for _ in range(SEEKS):
                first_frame_summary(*first_frame(d, video, [a, *others]))
            return 0
        sshd = Sshd(a, options.work)
        scp = sshd.copy(d, stored, copy_into)
        named = size_name(video.size)
        if ONLY == "one-source":
            for other in others:
                other.stop()
            one = timed_fetch([a])
            summary(f"{named} video, one source", "scp", one, scp, video.size)
            return 0
        copy = tcp_copy(a, d, stored, video.size, copy_into)
        for other in others:
            other.stop()
        one = timed_fetch([a])
        for other in others:
            other.start()
        four = timed_fetch([a, *others])
        summary(f"{named} video, one source", "scp", one, scp, video.size)
        summary(f"{named} video, one source", "TcpCopy", one, copy, video.size)
        summary(f"{named} video, four sources", "TcpCopy", four, copy, video.size)

        for source in [a, *others]:
            shape(source, options.hub, rate_mbit=SHAPED_MBIT)
        shaped_copy = tcp_copy(a, d, stored, SHAPED_COPY_BYTES, copy_into) * video.size / SHAPED_COPY_BYTES
        shaped_four = timed_fetch([a, *others])
        summary(f"{named} video, four sources at {SHAPED_MBIT} Mbit/s each", f"TcpCopy over one {SHAPED_MBIT} Mbit/s link",
                shaped_four, shaped_copy, video.size)

        first_frame_summary(*first_frame(d, video, [a, *others]))
        return 0
    except Failure as failure:
        print(f"media_download: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        if sshd:
            sshd.stop()
        for node in nodes.values():
            node.stop()
        keep_logs(nodes)


if __name__ == "__main__":
    sys.exit(main())
