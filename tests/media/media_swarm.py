"""What the media swarm tests and the download benchmark share: real programs, one per namespace
of the network media_lan.sh made, in one group; a video made by ffmpeg and sent by one of them;
the links shaped with tc tbf and nftables; the programs' own events and counters read back.

Every program is the real one in browser mode (tests/nat/nat_traversal.py's Node), driven through
the commands the interface uses, with the token of the start the test took.
"""
import argparse
import http.client
import json
import os
import re
import secrets
import signal
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nat"))
from nat_traversal import CommandRefused, Failure, InNamespace, Node, fail, wait_for  # noqa: E402,F401

STEP_TIMEOUT_S = 180
# A node asks a peer for at most 240 objects a minute: a 1 GiB video has some 270 HLS pieces.
PIECES_TIMEOUT_S = 600
QUIET_WINDOW_S = 5
CHUNK = 2 * 1024 * 1024


def run(args, what, timeout=600):
    """Runs a tool of the test; its failure fails the test, saying what it was for."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        fail(f"{what}: {' '.join(args)} failed ({done.returncode}): {done.stderr.strip() or done.stdout.strip()}")
    return done.stdout


def sha256sum(path):
    return run(["sha256sum", path], "the content check").split()[0]


class Events:
    """The program's server-sent events: every "media-ready" and "media-start-ready" of one run."""

    def __init__(self, node):
        self.node = node
        self.seen = []  # (event, data, when it came by the monotonic clock) in order
        self.socket = None
        with InNamespace(node.namespace):
            connection = http.client.HTTPConnection("127.0.0.1", node.port, timeout=None)
            connection.connect()
        self.socket = connection.sock
        self.socket.sendall(f"GET /events?token={node.token}&nonce={secrets.token_hex(32)} HTTP/1.0\r\n"
                            f"Host: 127.0.0.1:{node.port}\r\n\r\n".encode())
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending, event = b"", None
        while True:
            try:
                data = self.socket.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                text = line.decode(errors="replace").rstrip("\r")
                if text.startswith("event: "):
                    event = text[7:]
                elif text.startswith("data: ") and event in ("media-ready", "media-start-ready"):
                    try:
                        payload = json.loads(text[6:])
                    except ValueError:
                        continue
                    self.seen.append((event, payload, time.monotonic()))

    def count(self, event, cid):
        return sum(1 for name, data, _ in list(self.seen) if (name, data) == (event, cid))

    def last_arrival(self, event, cid):
        """When the latest such event came (monotonic), or None; finer than any polling of `count`."""
        return max((at for name, data, at in list(self.seen) if (name, data) == (event, cid)), default=None)

    def close(self):
        try:
            self.socket.shutdown(2)
        except OSError:
            pass
        self.socket.close()


class SwarmNode(Node):
    def __init__(self, label, namespace, ip, program, work):
        super().__init__(label, namespace, ip, program, work)
        self.events = None

    def start(self):
        super().start()
        self.events = Events(self)
        self.call_when_started("acknowledge_seed_phrase")

    def stop(self):
        if self.events:
            self.events.close()
        super().stop()

    def kill(self):
        """SIGKILL: the program ends at once, with nothing written out."""
        if self.events:
            self.events.close()
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def call_when_started(self, command, args=None):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while True:
            try:
                return self.call(command, args)
            except CommandRefused as refused:
                if "arrancando" not in str(refused) or time.monotonic() > deadline:
                    raise
                time.sleep(0.25)

    def upload(self, path):
        """Hands a file to the program as the page does in a browser; the path it may send."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=STEP_TIMEOUT_S)
        with InNamespace(self.namespace):
            connection.connect()
        with open(path, "rb") as source:
            connection.request("POST", f"/upload/{os.path.basename(path)}", source,
                               {"x-corvetail-token": self.token, "content-type": "application/octet-stream",
                                "content-length": str(os.path.getsize(path))})
            answer = connection.getresponse()
            body = answer.read().decode()
        connection.close()
        if answer.status != 200:
            fail(f"{self.label} refused the upload: {answer.status} {body}")
        return json.loads(body)["path"]

    @property
    def media(self):
        return os.path.join(self.account, "media")

    def stored(self, cid):
        """The path of the object `cid` where the node's media index puts it (under the group's
        folder, by the file's name), or None while it is not on disk."""
        with sqlite3.connect(f"file:{os.path.join(self.account, 'db', 'corvetail.db')}?mode=ro", uri=True) as store:
            row = store.execute("SELECT relative_path FROM media_index WHERE cid = ?", (cid,)).fetchone()
        path = os.path.join(self.media, row[0]) if row else None
        return path if path and os.path.exists(path) else None

    def partial_files(self, cid):
        return [name for name in (f"{cid}.part", f"{cid}.partmeta") if os.path.exists(os.path.join(self.media, name))]

    def partial_meta(self, cid):
        """The `.partmeta` record of `cid`, or None without one."""
        try:
            with open(os.path.join(self.media, f"{cid}.partmeta")) as meta:
                return json.load(meta)
        except (OSError, ValueError):
            return None

    def partial_bitmap(self, cid):
        """The chunks the `.partmeta` says are on disk, or None without one."""
        meta = self.partial_meta(cid)
        if meta is None:
            return None
        text = meta.get("bitmap_hex") or ""
        bits = bytes.fromhex(text) if len(text) % 2 == 0 else b""
        return [bool(bits[i // 8] >> (7 - i % 8) & 1) for i in range(len(bits) * 8)]

    def download(self, cid):
        """The scheduler's entry for a running download of `cid`, or None."""
        for entry in self.call("get_downloads_overview").get("active", []):
            if entry.get("cid") == cid:
                return entry
        return None

    def progress(self, cid):
        entry = self.download(cid)
        if not entry or not entry.get("total_size"):
            return None
        return entry["bytes_received"] / entry["total_size"]

    def link_bytes(self):
        """(received, sent) on the node's link, as the kernel counts them."""
        shown = json.loads(run(["ip", "-n", self.namespace, "-s", "-j", "link", "show", "eth0"], "the link counters"))
        stats = shown[0]["stats64"]
        return stats["rx"]["bytes"], stats["tx"]["bytes"]

    def tcp_address(self):
        for address in self.call("get_node_info")["listeners"]:
            parts = address.split("/")
            if "tcp" in parts and self.ip in parts:
                return f"{self.ip}:{parts[parts.index('tcp') + 1]}"
        fail(f"{self.label} listens on no TCP port at {self.ip}")

    def connected(self, other):
        return any(peer["peer_id"] == other.peer_id for peer in self.call("get_peers"))

    def connect(self, other):
        address = other.tcp_address()
        self.call("connect_to_node", {"address": address})
        wait_for(f"{self.label} reaches {other.label} at {address}", lambda: self.connected(other), 60, [self, other])

    def logged(self, text):
        """Whether the latest start's log holds `text` (the log is written in blocks: it may lag)."""
        runs = self.runs()
        return bool(runs) and text in runs[-1]


# ---- nodes, group and video --------------------------------------------------------------------


def parse_swarm_options():
    """The arguments run_media_swarm.sh gives every swarm script: the program, the hub's
    namespace, each node as LABEL:NAMESPACE:IP and the work folder."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--hub", required=True)
    parser.add_argument("--node", action="append", required=True)
    parser.add_argument("--work", required=True)
    return parser.parse_args()


def parse_nodes(texts, program, work):
    nodes = {}
    for text in texts:
        label, namespace, ip = text.split(":")
        nodes[label] = SwarmNode(label, namespace, ip, program, work)
    return nodes


def make_group(owner, name):
    created = owner.call("create_new_group", {"name": name, "description": "", "tags": []})
    return created["id"]


def join_group(owner, member, group):
    invitation = owner.call("export_invitation", {"groupIds": [group], "destPath": None,
                                                  "copyToClipboard": True})["content"]
    if invitation.startswith("corvetail://"):
        joined = member.call("accept_deep_link_invitation", {"url": invitation, "groupIds": [group]})
    else:
        joined = member.call("accept_invitation_content", {"content": invitation, "groupIds": [group]})
    if not isinstance(joined, list) or not joined or joined[0].get("error"):
        fail(f"{member.label} could not accept the invitation: {joined}")
    if joined[0].get("shelved"):
        entered = member.call("join_saved_invitation", {"groupId": group})
        if entered.get("error"):
            fail(f"{member.label} could not enter the group: {entered}")
    member.call("switch_group", {"groupId": group})


def make_video(work, mib):
    """An H.264/AAC MP4 of about `mib` MiB: a noisy 20 s piece (about 21 MiB), looped without
    encoding again until it is long enough."""
    piece = os.path.join(work, "piece.mp4")
    video = os.path.join(work, "travesia.mp4")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440", "-t", "20", "-vf", "noise=alls=20:allf=t", "-c:v", "libx264", "-preset",
         "ultrafast", "-b:v", "8900k", "-maxrate", "8900k", "-bufsize", "4M", "-g", "50", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", piece], "the video piece")
    loops = max(0, round(mib * 1024 * 1024 / os.path.getsize(piece)) - 1)
    run(["ffmpeg", "-v", "error", "-y", "-stream_loop", str(loops), "-i", piece, "-c", "copy", video], "the video")
    os.remove(piece)
    return video


def send_video(sender, group, video):
    """Sends the video to the group; its content id and the sender's peer id."""
    sent = sender.call("send_media_file", {"groupId": group, "filePath": sender.upload(video),
                                           "mimeType": "video/mp4", "batchTs": int(time.time() * 1000)})
    cid = sent.get("media_cid") if isinstance(sent, dict) else None
    if not cid:
        fail(f"{sender.label}'s send answered {str(sent)[:400]}")
    return cid, sent["sender_peer_id"]


def wait_quiet(nodes, timeout):
    """Until the links of `nodes` together carry less than 1 MiB in 5 s: no fetch goes on."""
    def traffic():
        return sum(sum(node.link_bytes()) for node in nodes)

    deadline = time.monotonic() + timeout
    before = traffic()
    while True:
        time.sleep(QUIET_WINDOW_S)
        now = traffic()
        if now - before < 1024 * 1024:
            return
        if time.monotonic() > deadline:
            fail(f"the nodes still carry {(now - before) / QUIET_WINDOW_S / 1e6:.1f} MB/s after {timeout} s")
        before = now


class SharedVideo:
    """A video `sender` made and sent to a group that every other node joined: each fetched it
    over the unshaped network, with what it wanted of its thumbnail and HLS pieces, and the
    network went quiet, so that no fetch of those goes on beside the ones measured."""

    def __init__(self, sender, others, work, mib, keep_original=False):
        for node in [sender, *others]:
            node.start()
        self.group = make_group(sender, "Travesías")
        for node in others:
            join_group(sender, node, self.group)
            node.connect(sender)
        video = make_video(work, mib)
        self.cid, self.author = send_video(sender, self.group, video)
        self.original = video if keep_original else None
        if not keep_original:
            os.remove(video)
        for node in others:
            wait_for(f"{node.label} holds the video", lambda node=node: node.stored(self.cid), STEP_TIMEOUT_S,
                     [node, sender])
        wait_quiet([sender, *others], PIECES_TIMEOUT_S)
        self.size = os.path.getsize(sender.stored(self.cid))

    def forget(self, node, everything=False):
        """`node` stopped and started again without its copy of the video, as after a user
        removed the file: the rest of what it holds is kept, so that the next fetch is the
        video's alone, unless `everything` empties its media folders (pieces and all)."""
        stored = node.stored(self.cid)
        node.stop()
        if stored:
            os.remove(stored)
        if everything:
            for folder, _, files in os.walk(node.media):
                for name in files:
                    os.remove(os.path.join(folder, name))
        node.start()

    def fetch_in_background(self, node, sources):
        """`node` connected to `sources` and asked for the video in its background lane; the
        moment it was asked."""
        for source in sources:
            node.connect(source)
        asked_at = time.monotonic()
        # Saving a file the node does not hold queues its download there.
        asked = node.call("save_media_to_disk", {"cid": self.cid, "filename": "travesia.mp4"})
        if asked != "downloading":
            fail(f"{node.label}'s save of the video it does not hold answered {asked}")
        return asked_at

    def check_stored(self, node):
        stored = node.stored(self.cid)
        if not stored or sha256sum(stored) != self.cid:
            fail(f"{node.label}'s stored video {stored} does not hash to its content id")
        if node.partial_files(self.cid):
            fail(f"{node.label} left {node.partial_files(self.cid)} after the download")


# ---- links -------------------------------------------------------------------------------------


def shape(node, hub, rate_mbit=None, drop_percent=None):
    """Holds the node's link to `rate_mbit` each way (tbf on both ends) and loses `drop_percent`
    of its packets each way (nftables); None leaves that as it is."""
    ends = [(node.namespace, "eth0"), (hub, f"port-{node.label}")]
    if rate_mbit:
        for namespace, device in ends:
            run(["ip", "netns", "exec", namespace, "tc", "qdisc", "replace", "dev", device, "root", "tbf", "rate",
                 f"{rate_mbit}mbit", "burst", "64kb", "latency", "50ms"],
                f"tc refused tbf at {rate_mbit} Mbit/s on {node.label}'s link")
    if drop_percent:
        rules = (f"table inet corvetail_loss {{\n"
                 f"  chain input {{ type filter hook input priority 0; policy accept; "
                 f"numgen random mod 100 < {drop_percent} counter drop; }}\n"
                 f"  chain output {{ type filter hook output priority 0; policy accept; "
                 f"numgen random mod 100 < {drop_percent} counter drop; }}\n}}\n")
        nft(node, rules, f"nftables refused the {drop_percent} % loss on {node.label}'s link")


def lost_packets(node):
    """The packets `shape` has dropped on the node's link so far."""
    listed = run(["ip", "netns", "exec", node.namespace, "nft", "list", "table", "inet", "corvetail_loss"],
                 "the loss counters")
    return sum(int(count) for count in re.findall(r"counter packets (\d+)", listed))


def mute(node, peer):
    """Drops everything between `node` and `peer` on `node`'s side: it goes silent to that peer."""
    nft(node, f"table inet corvetail_mute {{\n"
              f"  chain input {{ type filter hook input priority 0; policy accept; ip saddr {peer.ip} drop; }}\n"
              f"  chain output {{ type filter hook output priority 0; policy accept; ip daddr {peer.ip} drop; }}\n}}\n",
        f"nftables refused to silence {node.label}")


def count_arrivals(node, peers):
    """Counts, in `node`'s namespace, the bytes of the IP packets that arrive from each peer."""
    counters = "".join(f"  counter from_{peer.label} {{}}\n" for peer in peers)
    rules = "".join(f"    ip saddr {peer.ip} counter name from_{peer.label}\n" for peer in peers)
    nft(node, f"table inet corvetail_count {{\n{counters}  chain input {{\n"
              f"    type filter hook input priority -10; policy accept;\n{rules}  }}\n}}\n",
        f"nftables refused the counters on {node.label}")


def arrivals(node, peers):
    """The bytes `count_arrivals` has counted from each peer, by label."""
    found = {}
    for peer in peers:
        listed = json.loads(run(["ip", "netns", "exec", node.namespace, "nft", "-j", "list", "counter", "inet",
                                 "corvetail_count", f"from_{peer.label}"], "the arrival counters"))
        found[peer.label] = next(item["counter"]["bytes"] for item in listed["nftables"] if "counter" in item)
    return found


def nft(node, rules, what):
    done = subprocess.run(["ip", "netns", "exec", node.namespace, "nft", "-f", "-"], input=rules, text=True,
                          capture_output=True)
    if done.returncode != 0:
        fail(f"{what}: {done.stderr.strip()}")

