#!/usr/bin/env python3
"""The background fetch of a video over lossy links, on the network run_media_swarm.sh made. A sends a
256 MiB video to a group that B, C, D and E joined, and each fetches it over the clean network.
Then every source's link (A, B, C, E) is held to 50 Mbit/s each way by tbf and loses 2 % of its
packets each way (nftables), and D, started again without its copy, fetches the video in its
background lane twice: from all four sources, then from A alone (the others stopped). Both copies
hash to the content id (sha256sum) and four sources are at least 2.5 × as fast as one.

  lossy_link.py --bin PROGRAM --hub NS --node LABEL:NS:IP ... --work DIR
"""
import sys
import time

from media_swarm import Failure, SharedVideo, fail, lost_packets, parse_nodes, parse_swarm_options, shape, wait_for

VIDEO_MIB = 256
SOURCE_MBIT = 50
DROP_PERCENT = 2
FETCH_TIMEOUT_S = 300
MIN_SPEED_UP = 2.5


def main():
    options = parse_swarm_options()
    nodes = parse_nodes(options.node, options.bin, options.work)
    try:
        if sorted(nodes) != ["a", "b", "c", "d", "e"]:
            fail(f"the test needs nodes a to e, got {sorted(nodes)}")
        d = nodes["d"]
        sources = [nodes[label] for label in "abce"]
        video = SharedVideo(nodes["a"], [nodes[label] for label in "bcde"], options.work, VIDEO_MIB)
        for source in sources:
            shape(source, options.hub, rate_mbit=SOURCE_MBIT, drop_percent=DROP_PERCENT)

        def timed_fetch(from_sources):
            video.forget(d)
            started = video.fetch_in_background(d, from_sources)
            wait_for(f"D fetches the video from {len(from_sources)} lossy sources",
                     lambda: d.events.count("media-ready", video.cid), FETCH_TIMEOUT_S, [d, *from_sources])
            seconds = time.monotonic() - started
            video.check_stored(d)
            print(f"from {len(from_sources)} source(s): {seconds:.1f} s ({video.size / seconds / 1e6:.1f} MB/s)", flush=True)
            return seconds

        four = timed_fetch(sources)
        for source in sources[1:]:
            source.stop()
        one = timed_fetch(sources[:1])
        lost = {source.label: lost_packets(source) for source in sources}
        print(f"packets lost on the sources' links: {lost}", flush=True)
        if not all(lost.values()):
            fail(f"a source's link lost no packet: {lost}")
        print(f"four sources are {one / four:.2f}x as fast as one (at least {MIN_SPEED_UP}x)", flush=True)
        if one / four < MIN_SPEED_UP:
            fail(f"four lossy sources reached only {one / four:.2f}x one source")
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        for node in nodes.values():
            node.stop()


if __name__ == "__main__":
    sys.exit(main())
