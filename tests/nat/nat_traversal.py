#!/usr/bin/env python3
"""Real nodes behind simulated NATs: the checks of the network that run_nat_traversal.sh builds.

Every node is the real program in browser mode with a data root of its own, started inside its
namespace; the test talks to it through the same HTTP commands the interface uses (the socket of
each call is opened inside the node's namespace) and reads its log where no command shows a
connection. The stages run in order and the first failure ends the run:

  relay       the relay starts on the public network
  bootstrap   every private node reaches the relay through its router (the relay is its bootstrap)
  reachability  the probe tells the private nodes they are behind NAT and the relay it is public
  reservation   every private node holds a reservation at the relay
  circuit     the pair's nodes reach each other through a relay circuit
  direct      hole punching gives them a direct connection and the circuit closes
  message     a group message goes from the first node to the second over the direct connection

Each pair named on the command line runs every stage; in a pair marked "quic", the routers let no
TCP through between the private networks, so its direct connection can only be QUIC.

  nat_traversal.py --bin PROGRAM --work DIR --relay NS:IP --pair NAME:NS_A:NS_B[:quic] ...
                   [--stages relay,bootstrap,...] [--timing FILE]
"""
import argparse
import ctypes
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

STAGES = ["relay", "bootstrap", "reachability", "reservation", "circuit", "direct", "message"]
INTERFACE_LINE = re.compile(r"^Interfaz: http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]{64})$")
START_TIMEOUT_S = 120
CALL_TIMEOUT_S = 60
# The reachability probe waits before its first round and needs a few answers to be sure.
REACHABILITY_TIMEOUT_S = 120
STAGE_TIMEOUT_S = 120
POLL_S = 0.25
CLONE_NEWNET = 0x40000000


class Failure(Exception):
    pass


def fail(text):
    raise Failure(text)


# ---- namespaces --------------------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


class InNamespace:
    """Moves this thread into a network namespace for the block; sockets made inside stay there."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.home = os.open("/proc/self/ns/net", os.O_RDONLY)
        target = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            if _libc.setns(target, CLONE_NEWNET) != 0:
                fail(f"cannot enter namespace {self.name}: {os.strerror(ctypes.get_errno())}")
        finally:
            os.close(target)

    def __exit__(self, *_):
        _libc.setns(self.home, CLONE_NEWNET)
        os.close(self.home)


# ---- nodes -------------------------------------------------------------------------------------


class Node:
    def __init__(self, label, namespace, ip, program, work):
        self.label = label
        self.namespace = namespace
        self.ip = ip
        self.program = program
        self.data_root = os.path.join(work, label)
        self.config_home = os.path.join(work, label + "-config")
        self.process = None
        self.port = None
        self.key = None
        self.peer_id = None
        self.lines = []

    @property
    def account(self):
        # A fresh data root is its own account folder; `start` checks that it stayed so.
        return self.data_root

    def prepare_bootstrap(self, addresses):
        os.makedirs(self.account, exist_ok=True)
        with open(os.path.join(self.account, "bootstrap_nodes.txt"), "w") as out:
            out.write("\n".join(addresses) + "\n")
        # Without the marker the first start clears the lists as left over from older versions.
        with open(os.path.join(self.account, "peer_filter_v2.done"), "w") as out:
            out.write("v2")

    def start(self):
        os.makedirs(self.data_root, exist_ok=True)
        os.makedirs(self.config_home, exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, SPDLOG_LEVEL=os.environ.get("SPDLOG_LEVEL", "info"))
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, self.program, "--browser", "--data-dir", self.data_root,
             "--ui-port", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        found = threading.Event()

        def read():
            for line in self.process.stdout:
                line = line.rstrip("\n")
                self.lines.append(line)
                match = INTERFACE_LINE.match(line.strip())
                if match:
                    self.port, self.key = int(match.group(1)), match.group(2)
                    found.set()

        threading.Thread(target=read, daemon=True).start()
        if not found.wait(START_TIMEOUT_S):
            fail(f"{self.label}: no \"Interfaz: ...\" line within {START_TIMEOUT_S} s "
                 f"(exit {self.process.poll()}):\n" + "\n".join(self.lines[-20:]))
        info = self.call("get_node_info")
        self.peer_id = info["peer_id"]
        if not os.path.exists(os.path.join(self.account, "identity.key")):
            fail(f"{self.label}: the node did not open its account in {self.account}")
        print(f"{self.label}: {self.peer_id} in {self.namespace}", flush=True)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def call(self, command, args=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=CALL_TIMEOUT_S)
        with InNamespace(self.namespace):
            connection.connect()
        try:
            connection.request("POST", f"/ipc/{command}", json.dumps(args or {}),
                               {"x-corvetail-key": self.key, "content-type": "application/json"})
            answer = connection.getresponse()
            body = answer.read().decode()
        finally:
            connection.close()
        if answer.status != 200:
            raise CommandRefused(f"{self.label}: {command} answered {answer.status}: {body}")
        return json.loads(body) if body else None

    def status(self):
        return self.call("get_network_status")

    def strategy(self, name):
        for line in self.status().get("strategies", []):
            if line.get("name") == name:
                return line
        return None

    def link(self, kind, peer_id):
        """The status line the node keeps for its latest `kind` ("RELAY" or "DIRECT") connection to
        `peer_id`: the remote address, or None before the first such connection."""
        line = self.strategy(f"{kind} → {short_peer(peer_id)}")
        return line["detail"].split("] ", 1)[-1] if line else None

    def log(self):
        try:
            with open(os.path.join(self.account, "corvetail.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def connections(self, peer_id):
        """Every connection with `peer_id` that the log shows, in order. The log is written in
        blocks, so it may lag behind the node until the node stops."""
        found = {}
        for match in CONNECTION_LINE.finditer(self.log()):
            stamp, what, conn, peer, rest = match.groups()
            if peer != peer_id:
                continue
            if what == "OK":
                found[conn] = Connection(rest.split(" ", 1)[0], log_time(stamp))
            elif conn in found:
                found[conn].closed_at = log_time(stamp)
        return list(found.values())

    def tail(self, lines=40):
        return "\n".join(self.log().splitlines()[-lines:])


class Connection:
    def __init__(self, remote, opened_at):
        self.remote = remote
        self.opened_at = opened_at
        self.closed_at = None

    @property
    def relayed(self):
        return "/p2p-circuit" in self.remote


CONNECTION_LINE = re.compile(r"^\[([0-9-]+ [0-9:.]+)\][^\n]*?CONNECTION (OK|CLOSED) (?:\[\w+\] \[\w+\] )?"
                             r"\[conn=(\d+)\]: peer (\S+) (?:via )?([^\n]*)$", re.M)


def log_time(stamp):
    day, clock = stamp.split(" ")
    return time.mktime(time.strptime(f"{day} {clock.split('.')[0]}", "%Y-%m-%d %H:%M:%S")) + float(
        "0." + clock.split(".")[1])


def short_peer(peer_id):
    return peer_id if len(peer_id) <= 16 else f"{peer_id[:8]}...{peer_id[-6:]}"


def is_private(address):
    return address.startswith(("/ip4/10.", "/ip4/192.168."))


class CommandRefused(Failure):
    pass


def wait_for(what, check, timeout, nodes=()):
    """Polls `check` (which answers a truthy value when done) until it holds or `timeout` passes."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
        except CommandRefused as refused:
            last = None
            print(f"  ({refused})", flush=True)
        if last:
            return last
        time.sleep(POLL_S)
    logs = "".join(f"\n--- last lines of {node.label}'s log\n{node.tail()}" for node in nodes)
    fail(f"{what}: not within {timeout} s{logs}")


def tcp_connect_seconds(namespace, ip, port):
    """One TCP handshake from `namespace` to ip:port: the round trip of that path."""
    with InNamespace(namespace):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.settimeout(CALL_TIMEOUT_S)
        started = time.monotonic()
        probe.connect((ip, port))
        return time.monotonic() - started
    finally:
        probe.close()


# ---- stages ------------------------------------------------------------------------------------


class Pair:
    def __init__(self, name, first, second, quic_only):
        self.name = name
        self.first = first
        self.second = second
        self.quic_only = quic_only
        self.group = None
        self.message_sent_at = None
        self.reference_s = None


class Run:
    def __init__(self, options):
        self.options = options
        relay_ns, relay_ip = options.relay.split(":")
        self.relay = Node("relay", relay_ns, relay_ip, options.bin, options.work)
        self.pairs = []
        for pair_text in options.pair:
            name, ns_a, ns_b, *rest = pair_text.split(":")
            first = Node(f"{name}-A", ns_a, None, options.bin, options.work)
            second = Node(f"{name}-B", ns_b, None, options.bin, options.work)
            self.pairs.append(Pair(name, first, second, rest == ["quic"]))

    @property
    def private_nodes(self):
        return [node for pair in self.pairs for node in (pair.first, pair.second)]

    @property
    def nodes(self):
        return [self.relay] + self.private_nodes

    def stage_relay(self):
        self.relay.start()

        def public_listeners():
            listeners = self.relay.call("get_node_info")["listeners"]
            public = [a for a in listeners if a.startswith(f"/ip4/{self.relay.ip}/")]
            tcp = [a for a in public if "/tcp/" in a]
            quic = [a for a in public if a.endswith("/quic-v1")]
            return (tcp[0], quic[0]) if tcp and quic else None

        tcp, quic = wait_for("the relay listens on TCP and QUIC on the public network", public_listeners,
                             START_TIMEOUT_S, [self.relay])
        self.relay_tcp_port = int(tcp.split("/")[4])
        self.bootstrap = [f"{tcp}/p2p/{self.relay.peer_id}", f"{quic}/p2p/{self.relay.peer_id}"]
        print(f"relay bootstrap addresses: {self.bootstrap}", flush=True)

    def stage_bootstrap(self):
        for node in self.private_nodes:
            node.prepare_bootstrap(self.bootstrap)
            node.start()
        for node in self.private_nodes:
            wait_for(f"{node.label} connects to the relay, its bootstrap node",
                     lambda node=node: any(peer["peer_id"] == self.relay.peer_id for peer in node.call("get_peers")),
                     STAGE_TIMEOUT_S, [node, self.relay])
            # Through the router: the relay sees the router's public address, never the node's own.
            seen = wait_for(f"the relay lists its connection from {node.label}",
                            lambda node=node: self.relay.link("DIRECT", node.peer_id), STAGE_TIMEOUT_S, [self.relay])
            if is_private(seen):
                fail(f"the relay saw {node.label} at {seen}: no NAT stood between them")
        for pair in self.pairs:
            pair.reference_s = tcp_connect_seconds(pair.first.namespace, self.relay.ip, self.relay_tcp_port)

    def stage_reachability(self):
        wait_for("the relay learns it is public", lambda: self.relay.status().get("nat_status") == "Peer abierto",
                 REACHABILITY_TIMEOUT_S, [self.relay])
        for node in self.private_nodes:
            wait_for(f"{node.label} learns it is behind NAT",
                     lambda node=node: node.status().get("nat_status") == "Peer cerrado (NAT)",
                     REACHABILITY_TIMEOUT_S, [node])

    def stage_reservation(self):
        for node in self.private_nodes:
            wait_for(f"{node.label} holds a reservation at the relay",
                     lambda node=node: (node.strategy("Circuit Relay v2") or {}).get("status") == "ok",
                     STAGE_TIMEOUT_S, [node, self.relay])

    def stage_circuit(self):
        # The second node joins the first one's group: the invitation names the first node, which
        # it can reach only through its reservation at the relay.
        for pair in self.pairs:
            a, b = pair.first, pair.second
            created = a.call("create_new_group", {"name": f"Vecinos {pair.name}", "description": "", "tags": []})
            pair.group = created["id"]
            invitation = a.call("export_invitation", {"groupIds": [pair.group], "destPath": None,
                                                      "copyToClipboard": False})["content"]
            if invitation.startswith("corvetail://"):
                b.call("accept_deep_link_invitation", {"url": invitation, "groupIds": [pair.group]})
            else:
                b.call("accept_invitation_content", {"content": invitation, "groupIds": [pair.group]})
        for pair in self.pairs:
            a, b = pair.first, pair.second
            remote = wait_for(f"{pair.name}: A and B reach each other through a relay circuit",
                              lambda: a.link("RELAY", b.peer_id), STAGE_TIMEOUT_S, [a, b, self.relay])
            if "/p2p-circuit" not in remote:
                fail(f"{pair.name}: A's relayed connection to B is not a circuit: {remote}")

    def stage_direct(self):
        for pair in self.pairs:
            a, b = pair.first, pair.second
            remote = wait_for(f"{pair.name}: hole punching gives A a direct connection to B",
                              lambda: a.link("DIRECT", b.peer_id), STAGE_TIMEOUT_S, [a, b])
            if is_private(remote):
                fail(f"{pair.name}: the direct connection went to {remote}, past the NATs")
            if pair.quic_only and not remote.endswith("/quic-v1"):
                fail(f"{pair.name}: with TCP blocked between the homes the direct connection is not QUIC: {remote}")
            if not a.status().get("hole_punch_success") and not b.status().get("hole_punch_success"):
                fail(f"{pair.name}: neither node reports the hole punch as a success")
            wait_for(f"{pair.name}: the circuit closes once the direct connection stands",
                     lambda: not any(c.relayed and c.closed_at is None for c in a.connections(b.peer_id)),
                     STAGE_TIMEOUT_S, [a, b])
            print(f"{pair.name}: direct over {remote}", flush=True)

    def stage_message(self):
        for pair in self.pairs:
            a, b = pair.first, pair.second
            text = f"Hola de {pair.name} por la conexión directa"
            pair.message_sent_at = time.time()
            a.call("send_message", {"groupId": pair.group, "text": text, "replyToId": None})

            def arrived():
                page = b.call("get_messages", {"groupId": pair.group, "limit": 50})
                return text in json.dumps(page, ensure_ascii=False)

            wait_for(f"{pair.name}: B receives A's message", arrived, STAGE_TIMEOUT_S, [a, b])

    def check_logs(self, stages):
        """After the nodes stopped and wrote out their logs: what the log alone shows."""
        for pair in self.pairs:
            links = pair.first.connections(pair.second.peer_id)
            circuits = [c for c in links if c.relayed]
            direct = [c for c in links if not c.relayed]
            if "direct" in stages:
                if not circuits or not direct:
                    fail(f"{pair.name}: A's log shows no circuit and direct connection to B")
                if pair.message_sent_at and any(c.closed_at is None or c.closed_at > pair.message_sent_at
                                                for c in circuits):
                    fail(f"{pair.name}: a circuit was still open when the message went")
                seconds = direct[0].opened_at - circuits[0].opened_at
                print(f"{pair.name}: {seconds:.3f} s from circuit to direct connection; "
                      f"one TCP handshake through the router takes {pair.reference_s:.4f} s", flush=True)
                if self.options.timing:
                    with open(self.options.timing, "a") as out:
                        out.write(f"{pair.name} {seconds:.6f} {pair.reference_s:.6f}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--pair", action="append", required=True)
    parser.add_argument("--stages", default=",".join(STAGES))
    parser.add_argument("--timing")
    options = parser.parse_args()
    stages = options.stages.split(",")
    unknown = [stage for stage in stages if stage not in STAGES]
    if unknown:
        print(f"FAIL: unknown stages {unknown}", file=sys.stderr)
        return 2
    run = Run(options)
    try:
        try:
            for stage in STAGES:
                if stage not in stages:
                    continue
                started = time.monotonic()
                getattr(run, f"stage_{stage}")()
                print(f"STAGE {stage}: ok ({time.monotonic() - started:.1f} s)", flush=True)
        finally:
            for node in run.nodes:
                node.stop()
        run.check_logs(stages)
        print("PASS", flush=True)
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
