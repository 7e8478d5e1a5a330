#!/usr/bin/env python3
"""What announcements can make a node probe, in the namespaces run_nostr_probes.sh made.

Budget: 30 announcements wait on the test relay before node A starts, each from a key of its
own (fresh keys cost nothing), then one more every 10 s for 100 s: bootstrap nodes and Nerve
nodes that give a host name and the widest port range, for public hosts (several names for
one address), a host of the node's own subnet and private hosts. The sink's counters then
hold every SYN the node sent: none to its subnet or to a private host, and no more (address,
port) pairs of the public network than the hour's budget.

Stop: node C follows a relay of its own whose Nerve announcements name hosts that drop every
SYN, so its probes wait out every limit; C is stopped (SIGTERM) while they run and must end
within 10 s.

  nostr_probes.py --bin PROGRAM --namespace NS --sink NS --work DIR --tools tests/nostr_relay
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nat"))
from nat_traversal import Failure, Node, fail, fresh_peer_id, stop_process, wait_for  # noqa: E402
from nostr_discovery import Tools, set_relays  # noqa: E402

# The node's budget of (address, port) pairs an hour, for all announcements together.
PAIRS_AN_HOUR = 64
QUERY_TIMEOUT_S = 90
LIVE_ANNOUNCEMENTS = 10
LIVE_PAUSE_S = 10
# The probes of the last announcement end within their own limits (4 x 3 s, then 1.5 s).
SETTLE_S = 20
STOP_LIMIT_S = 10


def nft(namespace, *args):
    done = subprocess.run(["ip", "netns", "exec", namespace, "nft", "-j", *args], capture_output=True, text=True,
                          check=True, timeout=30)
    return json.loads(done.stdout)["nftables"]


def counter(namespace, name):
    for item in nft(namespace, "list", "counter", "inet", "corvetail_probe_count", name):
        if "counter" in item:
            return item["counter"]["packets"]
    fail(f"no counter {name}")


def pairs(namespace):
    for item in nft(namespace, "list", "set", "inet", "corvetail_probe_count", "public_pairs"):
        if "set" in item:
            return len(item["set"].get("elem", []))
    fail("no set public_pairs")


def announcement(role, host):
    tags = [["role", role], ["peer_id", fresh_peer_id()], ["provider_hostname", host],
            ["port_range", "30000-32767"], ["multiaddr", "/ip4/10.0.0.1/tcp/1"]]
    return tags


def hosts(count, offset):
    """Host names in turn: public ones most, then a neighbour of the node's subnet, then private."""
    kinds = ["public-{}", "public-{}", "public-{}", "neighbour-{}", "private-{}", "home-{}"]
    names = []
    for n in range(offset, offset + count):
        kind = kinds[n % len(kinds)]
        limit = 20 if kind.startswith("public") else 5
        names.append(kind.format(n % limit) + ".probe.test")
    return names


def budget(tools, options):
    relay = tools.start_relay()
    a = Node("a", options.namespace, "203.0.113.1", options.bin, options.work)
    set_relays(a, [relay])
    for n, host in enumerate(hosts(30, 0)):
        tools.announce(relay, announcement("bootstrap" if n % 2 else "nerve", host))
    try:
        a.start()
        wait_for("A reports its relay", lambda: a.status()["nostr_status"] == "Conectado (1/1 relays)",
                 QUERY_TIMEOUT_S, [a])
        for n, host in enumerate(hosts(LIVE_ANNOUNCEMENTS, 30)):
            time.sleep(LIVE_PAUSE_S)
            tools.announce(relay, announcement("bootstrap" if n % 2 else "nerve", host))
        # No event tells that nothing more will be tried: the last probes run out their limits.
        time.sleep(SETTLE_S)
        public, tried = counter(options.sink, "public_syns"), pairs(options.sink)
        own, private = counter(options.sink, "own_subnet_syns"), counter(options.sink, "private_syns")
        print(f"budget: {public} SYNs to {tried} (address, port) pairs of the public network, "
              f"{own} to the node's own subnet, {private} to private hosts", flush=True)
        if own or private:
            fail(f"the node probed its own subnet ({own} SYNs) or private hosts ({private} SYNs)")
        if tried == 0:
            fail("no public host was probed: the announcements were not taken")
        if tried > PAIRS_AN_HOUR:
            fail(f"{tried} (address, port) pairs tried in one hour; the budget is {PAIRS_AN_HOUR}")
    finally:
        a.stop()


def stop_while_probing(tools, options):
    relay = tools.start_relay()
    c = Node("c", options.namespace, "203.0.113.1", options.bin, options.work)
    set_relays(c, [relay])
    for n in range(8):
        tools.announce(relay, [["role", "nerve"], ["peer_id", fresh_peer_id()],
                               ["provider_hostname", f"silent-{n}.probe.test"], ["multiaddr", "/ip4/10.0.0.1/tcp/1"]])
    try:
        c.start()
        wait_for("C probes the silent hosts", lambda: counter(options.sink, "silent_syns") > 0, QUERY_TIMEOUT_S, [c])
        began = time.monotonic()
        c.process.terminate()
        try:
            c.process.wait(STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            fail(f"C did not end within {STOP_LIMIT_S} s of the stop signal while its probes ran")
        print(f"stop: C ended {time.monotonic() - began:.1f} s after the stop signal, its probes running", flush=True)
    finally:
        stop_process(c.process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tools", required=True)
    options = parser.parse_args()
    tools = Tools(options.tools, options.namespace, options.work)
    try:
        budget(tools, options)
        stop_while_probing(tools, options)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        tools.stop()


if __name__ == "__main__":
    sys.exit(main())
