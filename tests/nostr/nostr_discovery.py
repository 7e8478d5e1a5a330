#!/usr/bin/env python3
"""Nostr discovery with real programs, in the namespace run_nostr_discovery.sh made.

The test relay runs on loopback and is the only relay of every node (setting "nostr:relays").
A second node, B, is announced as a bootstrap node by an outside key (nostr-tools signs), and a
Nerve node (Python's http.server answering "/health") as a Nerve. Node A must then dial B, keep the
Nerve in "nerve_nodes.txt", report "Conectado (1/1 relays)", and take a Nerve announced later on
its live subscription. A Nerve that stops loses its line after two failed checks; when every Nerve
is stopped, no line goes. A node whose only relay lies, passing on a forged announcement, takes
nothing from it.

  nostr_discovery.py --bin PROGRAM --namespace NS --work DIR --tools tests/nostr_relay
"""
import argparse
import json
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nat"))
from nat_traversal import Failure, Node, fail, stop_process, wait_for  # noqa: E402

QUERY_TIMEOUT_S = 90
# Checks run 30 s apart: the second failed check comes 30 to 35 s after the first.
PRUNE_TIMEOUT_S = 120
# What the node logs when a health check would prune but no Nerve answered at all; when its
# windowed query found no node and a query without the window follows; and how that one ends
# with nothing to take: empty, or with every announcement it brought refused.
NO_NERVE_ANSWERED = "Ninguna Nerve contestó: la lista se queda como está"
UNWINDOWED_QUERY = "otra sin ventana (solo nodos)"
UNWINDOWED_EMPTY = "La consulta sin ventana no trajo nada"
NOTHING_FETCHED = "Initial fetch: 0 bootstrap, 0 volunteer, 0 nerve peers"


class Tools:
    """The relay and nostr-tools, by Node.js in the test's namespace."""

    def __init__(self, folder, namespace, work):
        self.folder = folder
        self.namespace = namespace
        self.work = work
        self.relays = []

    def start_relay(self, lying=False):
        args = ["ip", "netns", "exec", self.namespace, "node", os.path.join(self.folder, "relay.mjs"),
                "--host", "127.0.0.1", "--port", "0"] + (["--lying"] if lying else [])
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = process.stdout.readline().strip()
        if not line.startswith("listening "):
            fail(f"the test relay did not start: {line}")
        self.relays.append(process)
        return f"ws://127.0.0.1:{line.split()[1]}"

    def reference(self, command, values, argument=None):
        path = os.path.join(self.work, "reference-input.jsonl")
        with open(path, "w") as out:
            out.write("".join(json.dumps(value) + "\n" for value in values))
        args = ["ip", "netns", "exec", self.namespace, "node", os.path.join(self.folder, "reference.mjs"), command]
        args += [argument] if argument else []
        done = subprocess.run(args + [path], capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            fail(f"reference.mjs {command} failed: {done.stdout}{done.stderr}")
        return [json.loads(line) for line in done.stdout.splitlines() if line]

    def announce(self, relay, tags, forge=False):
        """Publishes an announcement signed by nostr-tools under a key of its own (relays keep one
        announcement per author); `forge` changes it after signing."""
        template = {"kind": 10100, "created_at": int(time.time()), "tags": [["d", "crvt3"]] + tags, "content": ""}
        event = self.reference("finalize", [{"secret": os.urandom(32).hex(), "template": template}])[0]
        if forge:
            event["tags"].append(["role", "bootstrap"])
        answer = self.reference("publish", [event], relay)[0]
        if answer[2] is not True:
            fail(f"the relay refused an announcement: {answer}")

    def stop(self):
        for process in self.relays:
            stop_process(process)


class Nerve:
    """A Nerve node as the nodes see it: an HTTP server that answers "/health"."""

    def __init__(self, namespace, work, port):
        self.url = f"http://203.0.113.4:{port}"
        folder = os.path.join(work, f"nerve-{port}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "health"), "w") as out:
            out.write('{"status":"ok"}')
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "python3", "-m", "http.server", str(port), "--bind", "203.0.113.4",
             "--directory", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        stop_process(self.process)


def set_relays(node, relays):
    """Starts the node once so that its store exists, then names its relays in the setting."""
    node.start()
    node.stop()
    with sqlite3.connect(os.path.join(node.account, "db", "corvetail.db")) as store:
        store.execute("INSERT OR REPLACE INTO config (key, value) VALUES ('nostr:relays', ?)", ("\n".join(relays),))


def nerve_lines(node):
    try:
        with open(os.path.join(node.account, "nerve_nodes.txt")) as lines:
            return [line.strip() for line in lines if line.strip()]
    except FileNotFoundError:
        return []


def unwindowed_query_took_nothing(node):
    """Whether the node's query without a window has ended, empty or with everything refused."""
    later = node.log().partition(UNWINDOWED_QUERY)[2]
    return UNWINDOWED_EMPTY in later or NOTHING_FETCHED in later


def tcp_port(node):
    for address in node.call("get_node_info")["listeners"]:
        parts = address.split("/")
        if "tcp" in parts and "p2p-circuit" not in parts:
            return parts[parts.index("tcp") + 1]
    fail(f"{node.label} listens on no TCP port")


def connected(node, peer_id):
    return any(peer["peer_id"] == peer_id for peer in node.call("get_peers"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tools", required=True)
    options = parser.parse_args()
    tools = Tools(options.tools, options.namespace, options.work)
    nodes, nerves = [], []
    try:
        relay = tools.start_relay()
        b = Node("b", options.namespace, "203.0.113.2", options.bin, options.work)
        a = Node("a", options.namespace, "203.0.113.1", options.bin, options.work)
        nodes += [b, a]
        for node in nodes:
            set_relays(node, [relay])
        b.start()
        first = Nerve(options.namespace, options.work, 8081)
        nerves.append(first)
        tools.announce(relay, [["role", "bootstrap"], ["peer_id", b.peer_id],
                               ["multiaddr", f"/ip4/203.0.113.2/tcp/{tcp_port(b)}/p2p/{b.peer_id}"]])
        tools.announce(relay, [["role", "nerve"], ["peer_id", "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm"],
                               ["api_url", first.url], ["multiaddr", "/ip4/203.0.113.4/tcp/1"]])
        a.start()
        wait_for("A reports its relay", lambda: a.status()["nostr_status"] == "Conectado (1/1 relays)",
                 QUERY_TIMEOUT_S, [a])
        wait_for("A dials the announced bootstrap node", lambda: connected(a, b.peer_id), QUERY_TIMEOUT_S, [a, b])
        wait_for("A keeps the announced Nerve", lambda: nerve_lines(a) == [first.url], QUERY_TIMEOUT_S, [a])
        print("query: bootstrap dialled, Nerve kept, relay reported", flush=True)

        second = Nerve(options.namespace, options.work, 8082)
        nerves.append(second)
        tools.announce(relay, [["role", "nerve"], ["api_url", second.url], ["multiaddr", "/ip4/203.0.113.4/tcp/2"]])
        wait_for("A takes a later announcement", lambda: nerve_lines(a) == [first.url, second.url], QUERY_TIMEOUT_S, [a])
        print("live: the later Nerve announcement was taken", flush=True)

        second.stop()
        wait_for("a stopped Nerve loses its line", lambda: nerve_lines(a) == [first.url], PRUNE_TIMEOUT_S, [a])
        outages_before = a.log().count(NO_NERVE_ANSWERED)
        first.stop()
        # Two checks (30 s apart) in which no Nerve answers: an outage, which empties nothing. The
        # second is the one that would prune; the node says when it keeps the list instead.
        wait_for("A sees every Nerve silent through two checks",
                 lambda: a.log().count(NO_NERVE_ANSWERED) > outages_before or nerve_lines(a) != [first.url],
                 PRUNE_TIMEOUT_S, [a])
        if nerve_lines(a) != [first.url]:
            fail(f"with every Nerve stopped the list changed: {nerve_lines(a)}")
        print("health: a stopped Nerve was pruned; with all stopped none was", flush=True)

        liar = tools.start_relay(lying=True)
        c = Node("c", options.namespace, "203.0.113.3", options.bin, options.work)
        nodes.append(c)
        set_relays(c, [liar])
        forged = Nerve(options.namespace, options.work, 8083)
        nerves.append(forged)
        tools.announce(liar, [["role", "nerve"], ["api_url", forged.url], ["multiaddr", "/ip4/203.0.113.4/tcp/3"]],
                       forge=True)
        c.start()
        wait_for("C reports its relay", lambda: c.status()["nostr_status"] == "Conectado (1/1 relays)", QUERY_TIMEOUT_S, [c])
        # The query goes out within 8 s of the report, the windowed one and then the unwindowed one;
        # once that one has ended with nothing to take, C takes nothing later.
        wait_for("C ends its queries with nothing to take",
                 lambda: unwindowed_query_took_nothing(c) or nerve_lines(c) or c.status()["nostr_peers_discovered"] != 0,
                 QUERY_TIMEOUT_S, [c])
        if nerve_lines(c) or c.status()["nostr_peers_discovered"] != 0:
            fail(f"C took a forged announcement: {nerve_lines(c)}, {c.status()['nostr_peers_discovered']}")
        print("forged: nothing taken", flush=True)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        for node in nodes:
            node.stop()
        for nerve in nerves:
            nerve.stop()
        tools.stop()


if __name__ == "__main__":
    sys.exit(main())
