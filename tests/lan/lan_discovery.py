#!/usr/bin/env python3
"""LAN discovery with real programs, on the network run_lan_discovery.sh made.

A datagram sent with socat that names another peer and a LAN address makes node A dial that
address; one that names a public address, a public address stacked behind a LAN one, or A's own
peer id, makes it dial nothing. Then node B starts on the other side of the LAN, and the two meet
by their datagrams alone (mDNS is dropped). Last, a flood: 1,000 datagrams in about a second,
each with a fresh peer id and 16 fresh ports of B's address, from 20 source addresses; A dials
no more than its minute's budget of them.

  lan_discovery.py --bin PROGRAM --a NS --b NS --work DIR
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nat"))
from nat_traversal import Failure, InNamespace, Node, fail, fresh_peer_id, wait_for  # noqa: E402

DIAL_TIMEOUT_S = 30
# Dial requests go out within a receive; a dial that never comes is given this long.
NO_DIAL_S = 8
MEET_TIMEOUT_S = 60
# Any valid peer id that no program here has.
STRANGER = "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm"
# The addresses a minute that LAN datagrams may make a node dial, all datagrams together.
LAN_ADDRESSES_A_MINUTE = 64
FLOOD_SOURCES = [f"10.77.0.{n}" for n in range(100, 120)]
FLOOD_DATAGRAMS = 1000
# The flood's dials go out as its datagrams are read; what has not come by then does not come.
FLOOD_SETTLE_S = 20


class Listener:
    """A TCP listener in a namespace that counts the connections it is offered."""

    def __init__(self, namespace, ip, port):
        with InNamespace(namespace):
            self.socket = socket.create_server((ip, port))
        self.accepted = 0
        self.socket.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
                self.accepted += 1
                connection.close()
            except socket.timeout:
                continue

    def stop(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def send_datagram(namespace, lines):
    payload = "".join(line + "\n" for line in lines)
    subprocess.run(["ip", "netns", "exec", namespace, "socat", "-u", "-", "UDP-DATAGRAM:10.77.0.1:47320"],
                   input=payload, text=True, check=True, timeout=10)


def flood_syns(namespace):
    done = subprocess.run(["ip", "netns", "exec", namespace, "nft", "-j", "list", "counter", "inet",
                           "corvetail_flood_count", "flood_syns"],
                          capture_output=True, text=True, check=True, timeout=30)
    for item in json.loads(done.stdout)["nftables"]:
        if "counter" in item:
            return item["counter"]["packets"]
    fail("no flood counter")


def flood(namespace):
    """1,000 datagrams, each a fresh peer id with 16 fresh ports of 10.77.0.2, from 20 sources."""
    senders = []
    with InNamespace(namespace):
        for source in FLOOD_SOURCES:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.bind((source, 0))
            senders.append(sender)
    for n in range(FLOOD_DATAGRAMS):
        lines = ["CRVT2-LAN/1", fresh_peer_id()]
        lines += [f"/ip4/10.77.0.2/tcp/{42000 + 16 * n + i}" for i in range(16)]
        senders[n % len(senders)].sendto("".join(line + "\n" for line in lines).encode(), ("10.77.0.1", 47320))
        time.sleep(0.001)
    for sender in senders:
        sender.close()


def connected(node, peer_id):
    return any(peer["peer_id"] == peer_id for peer in node.call("get_peers"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    nodes, listeners = [], []
    try:
        a = Node("a", options.a, "10.77.0.1", options.bin, options.work)
        nodes.append(a)
        a.start()
        lan = Listener(options.b, "10.77.0.2", 40001)
        public = Listener(options.b, "203.0.113.9", 40002)
        own = Listener(options.b, "10.77.0.2", 40003)
        listeners += [lan, public, own]
        send_datagram(options.b, ["CRVT2-LAN/1", STRANGER, "/ip4/203.0.113.9/tcp/40002"])
        send_datagram(options.b, ["CRVT2-LAN/1", fresh_peer_id(), "/ip4/10.77.0.2/tcp/40004/ip4/203.0.113.9/tcp/40002"])
        send_datagram(options.b, ["CRVT2-LAN/1", a.peer_id, "/ip4/10.77.0.2/tcp/40003"])
        send_datagram(options.b, ["CRVT2-LAN/1", STRANGER, "/ip4/10.77.0.2/tcp/40001"])
        wait_for("A dials the LAN address of a datagram", lambda: lan.accepted > 0, DIAL_TIMEOUT_S, [a])
        # Absence has no event to wait for: the datagrams before were read before the last one.
        time.sleep(NO_DIAL_S)
        if public.accepted or own.accepted:
            fail(f"A dialled a public address, alone or stacked behind a LAN one ({public.accepted}), "
                 f"or its own datagram ({own.accepted})")
        print("datagrams: the LAN address dialled; the public one, alone or stacked, and the own id not", flush=True)
        b = Node("b", options.b, "10.77.0.2", options.bin, options.work)
        nodes.append(b)
        b.start()
        wait_for("A and B meet on the LAN", lambda: connected(a, b.peer_id) and connected(b, a.peer_id),
                 MEET_TIMEOUT_S, [a, b])
        print("meeting: the two nodes found each other without mDNS", flush=True)
        flood(options.b)
        time.sleep(FLOOD_SETTLE_S)
        dialled = flood_syns(options.b)
        print(f"flood: {FLOOD_DATAGRAMS} datagrams from {len(FLOOD_SOURCES)} sources made A send {dialled} SYNs",
              flush=True)
        if dialled > LAN_ADDRESSES_A_MINUTE:
            fail(f"a flood of datagrams made A dial {dialled} addresses in a minute; the budget is "
                 f"{LAN_ADDRESSES_A_MINUTE}")
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        for node in nodes:
            node.stop()
        for listener in listeners:
            listener.stop()


if __name__ == "__main__":
    sys.exit(main())
