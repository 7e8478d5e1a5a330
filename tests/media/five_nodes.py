#!/usr/bin/env python3
"""Five real programs, one video, on the network run_media_swarm.sh made. A sends a 300 MiB video to
a group that B, C, D and E joined, and each fetches it. Then D is started again without its copy
and fetches the video in its background lane from A, B, C and E, every source's link held to
40 Mbit/s each way by tbf, so that the fetch lasts long enough to be interrupted at the marks below
(unshaped, it ends in a second or two):

  - every source serves D (nftables in D's namespace counts at least a chunk's worth of bytes
    from each);
  - at about 30 % B is killed (SIGKILL), at about 50 % C goes silent to D (nftables drops both
    ways): the other sources carry on;
  - at about 60 % D is killed and started again: it resumes from its `.part` ("Resuming … from
    bitmap"), and over the whole fetch its link carries at most 1.15 × the video;
  - the stored file's SHA-256 (sha256sum) is the content id, no `.part`/`.partmeta` is left and
    the restarted D announces "media-ready" once;
  - then the express lane: D without its copy again opens the video and seeks to 70 %: the chunk
    at 70 % is on disk while chunks between the start and it are still missing;
  - last a head start: D without its copy once more prefetches the video's start (the command the
    group screen sends for a video it shows): it announces "media-start-ready" for the video
    while the whole video is not yet on disk, its `.partmeta` names the start ranges and holds
    their chunks, and a second such prefetch answers "announced" and announces it again.

  five_nodes.py --bin PROGRAM --hub NS --node LABEL:NS:IP ... --work DIR
"""
import sys
import time

from media_swarm import CHUNK, Failure, SharedVideo, arrivals, count_arrivals, fail, mute, parse_nodes, \
    parse_swarm_options, shape, wait_for

VIDEO_MIB = 300
SOURCE_MBIT = 40
FETCH_TIMEOUT_S = 400
POLL_S = 0.1
MAX_PULLED = 1.15


def wait_progress(node, cid, mark):
    return wait_for(f"{node.label}'s download of the video reaches {mark:.0%}",
                    lambda: (node.progress(cid) or 0) >= mark, FETCH_TIMEOUT_S, [node])


def start_on_disk(node, cid):
    """Whether the node's `.partmeta` names start ranges and holds every chunk they touch."""
    meta = node.partial_meta(cid) or {}
    ranges = [(start, end) for start, end in meta.get("start_ranges") or [] if start < end]
    bitmap = node.partial_bitmap(cid) or []
    chunks = {index for start, end in ranges for index in range(start // CHUNK, (end - 1) // CHUNK + 1)}
    return bool(ranges) and all(index < len(bitmap) and bitmap[index] for index in chunks)


class FiveNodes:
    def __init__(self, options):
        self.options = options
        self.nodes = parse_nodes(options.node, options.bin, options.work)
        if sorted(self.nodes) != ["a", "b", "c", "d", "e"]:
            fail(f"the test needs nodes a to e, got {sorted(self.nodes)}")
        self.sources = [self.nodes[label] for label in "abce"]
        self.asker = self.nodes["d"]

    def setup(self):
        others = [self.nodes[label] for label in "bcde"]
        self.video = SharedVideo(self.nodes["a"], others, self.options.work, VIDEO_MIB)
        print(f"setup: {self.video.size} bytes held by every node ({self.video.cid[:16]})", flush=True)
        for source in self.sources:
            shape(source, self.options.hub, rate_mbit=SOURCE_MBIT)

    def background_fetch(self):
        d, b, c, video = self.asker, self.nodes["b"], self.nodes["c"], self.video
        video.forget(d)
        count_arrivals(d, self.sources)
        received_before = d.link_bytes()[0]
        video.fetch_in_background(d, self.sources)
        wait_for("D's background lane takes the video",
                 lambda: (d.download(video.cid) or {}).get("lane") == "fondo", 60, [d])
        wait_progress(d, video.cid, 0.30)
        b.kill()
        print(f"30 %: B killed; received so far {arrivals(d, self.sources)}", flush=True)
        wait_progress(d, video.cid, 0.50)
        mute(c, d)
        print(f"50 %: C silent to D; received so far {arrivals(d, self.sources)}", flush=True)
        wait_progress(d, video.cid, 0.60)
        d.kill()
        if not d.partial_files(video.cid):
            fail("D killed at 60 % left no .part/.partmeta")
        d.start()
        video.fetch_in_background(d, [self.nodes["a"], self.nodes["e"]])
        wait_for("D resumes the video from its bitmap",
                 lambda: d.logged(f"Resuming {video.cid[:16]} from bitmap"), 60, [d])
        wait_for("D announces media-ready", lambda: d.events.count("media-ready", video.cid), FETCH_TIMEOUT_S, [d])
        served = arrivals(d, self.sources)
        pulled = d.link_bytes()[0] - received_before
        video.check_stored(d)
        print(f"received from each source {served}; D pulled {pulled} bytes for the {video.size}-byte video "
              f"({pulled / video.size:.3f}x)", flush=True)
        quiet = [label for label, sent in served.items() if sent < CHUNK]
        if quiet:
            fail(f"not every source served D: {quiet} sent less than a chunk ({served})")
        if pulled > MAX_PULLED * video.size:
            fail(f"D pulled {pulled / video.size:.3f}x the video over its link (at most {MAX_PULLED}x)")
        # A second announcement would come beside the completion's own, within moments.
        time.sleep(2)
        if d.events.count("media-ready", video.cid) != 1:
            fail(f"D announced media-ready {d.events.count('media-ready', video.cid)} times")

    def seek(self):
        d, video = self.asker, self.video
        video.forget(d)
        for source in (self.nodes["a"], self.nodes["e"]):
            d.connect(source)
        chunks = -(-video.size // CHUNK)
        target = int(video.size * 0.70)
        target_chunk = target // CHUNK
        d.call("fetch_media_on_demand", {"cid": video.cid, "groupId": video.group, "author": video.author,
                                         "origin": "user"})
        wait_for("D's express lane takes the video",
                 lambda: (d.download(video.cid) or {}).get("lane") == "expreso", 60, [d])
        d.call("seek_media_download", {"cid": video.cid, "byteOffset": target})
        deadline = time.monotonic() + FETCH_TIMEOUT_S
        while True:
            bitmap = d.partial_bitmap(video.cid)
            if bitmap and len(bitmap) >= chunks and bitmap[target_chunk]:
                break
            if d.stored(video.cid) or time.monotonic() > deadline:
                fail(f"the chunk at 70 % ({target_chunk}) was never seen on disk before the whole video: {bitmap}")
            time.sleep(POLL_S)
        missing = [index for index in range(target_chunk) if not bitmap[index]]
        print(f"seek: chunk {target_chunk} of {chunks} on disk with {len(missing)} chunks before it missing",
              flush=True)
        if not missing:
            fail("the chunk at 70 % came only after every chunk before it")
        wait_for("D completes the video after the seek", lambda: d.stored(video.cid), FETCH_TIMEOUT_S, [d])
        video.check_stored(d)

    def head_start(self):
        d, video = self.asker, self.video
        video.forget(d)
        for source in (self.nodes["a"], self.nodes["e"]):
            d.connect(source)
        asked = d.call("prefetch_video_start", {"cid": video.cid, "author": video.author})
        if asked != "requested":
            fail(f"D's prefetch of the video's start answered {asked}")
        wait_for("D announces media-start-ready", lambda: d.events.count("media-start-ready", video.cid),
                 FETCH_TIMEOUT_S, [d])
        if d.stored(video.cid):
            fail("D announced the video's start only once the whole video was on disk")
        wait_for("D's .partmeta holds the video's start ranges, their chunks on disk",
                 lambda: start_on_disk(d, video.cid), 30, [d])
        bitmap = d.partial_bitmap(video.cid)
        print(f"head start: media-start-ready with {sum(bitmap)} of {-(-video.size // CHUNK)} chunks on disk, "
              f"start ranges {d.partial_meta(video.cid)['start_ranges']}", flush=True)
        # Asked again, the start already on disk is announced at once.
        asked = d.call("prefetch_video_start", {"cid": video.cid, "author": video.author})
        if asked != "announced":
            fail(f"D's second prefetch of the video's start answered {asked}")
        wait_for("D announces media-start-ready again",
                 lambda: d.events.count("media-start-ready", video.cid) >= 2, 30, [d])

    def stop(self):
        for node in self.nodes.values():
            node.stop()


def main():
    options = parse_swarm_options()
    test = FiveNodes(options)
    try:
        for step in ("setup", "background_fetch", "seek", "head_start"):
            started = time.monotonic()
            getattr(test, step)()
            print(f"STEP {step}: ok ({time.monotonic() - started:.1f} s)", flush=True)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        test.stop()


if __name__ == "__main__":
    sys.exit(main())
