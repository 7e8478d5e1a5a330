#!/usr/bin/env python3
"""Real nodes behind simulated NATs: the checks of the network that run_nat_traversal.sh builds.

Every private node is the real program in browser mode with a data root of its own, started
inside its namespace; the test talks to it through the same HTTP commands the interface uses (the
socket of each call is opened inside the node's namespace), getting in as a person's browser does:
it reads the keyed address from the forwarding file the "Interfaz:" line names, claims the start
with the key for a credential of its own, and calls with that credential's token. It reads the
node's log where no command shows a connection. The relay is the relay program, whose stdout tells what it does: whom it is
connected to, its reachability, the reservations it grants and the circuits it carries. The
stages run in order and the first failure ends the run:

  relay       the relay starts on the public network
  bootstrap   every private node reaches the relay through its router (the relay is its bootstrap)
  reachability  the probe tells the private nodes they are behind NAT and the relay it is public
  reservation   every private node holds a reservation at the relay
  circuit     the pair's nodes reach each other through a relay circuit
  direct      hole punching gives them a direct connection and the circuit closes
  message     a group message goes from the first node to the second over the direct connection
  relay_restart  the relay restarts (same identity, same addresses); every private node, still
              running, holds a reservation at it again within two of its 30 s relay watches

Each pair named on the command line runs every stage; in a pair marked "quic", the routers let no
TCP through between the private networks, so its direct connection can only be QUIC.

  nat_traversal.py --bin PROGRAM --relay-bin PROGRAM --work DIR --relay NS:IP --pair NAME:NS_A:NS_B[:quic] ...
                   [--stages relay,bootstrap,...] [--timing FILE]
"""
import argparse
import ctypes
import hashlib
import hmac
import http.client
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

STAGES = ["relay", "bootstrap", "reachability", "reservation", "circuit", "direct", "message", "relay_restart"]
INTERFACE_LINE = re.compile(r"^Interfaz: (file://\S+)$")
KEYED_ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]{64})")
START_TIMEOUT_S = 120
CALL_TIMEOUT_S = 60
# The reachability probe waits 10 s before its first round; a probe lost with the connection that
# carried it makes the node wait 90 s before it asks the same server again.
REACHABILITY_TIMEOUT_S = 240
STAGE_TIMEOUT_S = 120
# The relay watch runs every 30 s: one watch dials the relay again, the next reserves if the
# identification of the new connection did not already.
RELAY_RESTART_TIMEOUT_S = 100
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


# ---- the page's port ------------------------------------------------------------------------------


def keyed_address(page_file):
    """The port and launch key of the keyed address the forwarding file `page_file` (a file:// URL)
    holds."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(page_file).path)
    try:
        with open(path) as page:
            text = page.read()
    except OSError as error:
        fail(f"the forwarding file {path} does not read: {error}")
    match = KEYED_ADDRESS.search(text)
    if not match:
        fail(f"the forwarding file {path} holds no keyed address: {text[:200]}")
    return int(match.group(1)), match.group(2)


def mac(key_hex, text):
    return hmac.new(bytes.fromhex(key_hex), text.encode("ascii"), hashlib.sha256).hexdigest()


# ---- nodes -------------------------------------------------------------------------------------


def stop_process(process):
    """Asks a program the test started to stop, and kills it if it has not within 10 s."""
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Node:
    def __init__(self, label, namespace, ip, program, work):
        self.label = label
        self.namespace = namespace
        self.ip = ip
        self.program = program
        self.data_root = os.path.join(work, label)
        self.config_home = os.path.join(work, label + "-config")
        self.runtime = os.path.join(work, label + "-runtime")
        self.process = None
        self.port = None
        self.key = None
        # The test's own page: the credential it claims each start with, and the start's token.
        self.credential = secrets.token_hex(32)
        self.token = None
        self.peer_id = None
        self.lines = []

    @property
    def account(self):
        # A fresh data root is its own account folder; `start` checks that it stayed so.
        return self.data_root

    def prepare_bootstrap(self, addresses):
        os.makedirs(self.account, exist_ok=True)
        with open(os.path.join(self.account, "bootstrap_nodes.txt"), "w") as out:
            out.write("".join(address + "\n" for address in addresses))
        # The node's own ledger of bootstrap nodes it found alive counts as part of the list.
        if os.path.exists(os.path.join(self.account, "bootstrap_known_alive.txt")):
            os.remove(os.path.join(self.account, "bootstrap_known_alive.txt"))
        # Without the marker the first start clears the lists as left over from older versions.
        with open(os.path.join(self.account, "peer_filter_v2.done"), "w") as out:
            out.write("v2")

    def remember_peer(self, address):
        """Lists `address` among the peers the node met before; it dials them when it starts."""
        with open(os.path.join(self.account, "known_peers.txt"), "a") as out:
            out.write(f"{int(time.time())}|{address}\n")

    def start(self):
        os.makedirs(self.data_root, exist_ok=True)
        os.makedirs(self.config_home, exist_ok=True)
        # A runtime folder of its own: the nodes' ports are chosen in their own namespaces, and two
        # may get the same one, whose forwarding files would have the same name in a shared folder.
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, XDG_RUNTIME_DIR=self.runtime,
                   SPDLOG_LEVEL=os.environ.get("SPDLOG_LEVEL", "info"))
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, self.program, "--browser", "--data-dir", self.data_root,
             "--ui-port", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        found = threading.Event()
        page_file = []

        def read():
            for line in self.process.stdout:
                line = line.rstrip("\n")
                self.lines.append(line)
                match = INTERFACE_LINE.match(line.strip())
                if match:
                    page_file.append(match.group(1))
                    found.set()

        threading.Thread(target=read, daemon=True).start()
        if not found.wait(START_TIMEOUT_S):
            fail(f"{self.label}: no \"Interfaz: file://...\" line within {START_TIMEOUT_S} s "
                 f"(exit {self.process.poll()}):\n" + "\n".join(self.lines[-20:]))
        self.port, self.key = keyed_address(page_file[0])
        self.claim()
        info = self.call("get_node_info")
        self.peer_id = info["peer_id"]
        if not os.path.exists(os.path.join(self.account, "identity.key")):
            fail(f"{self.label}: the node did not open its account in {self.account}")
        print(f"{self.label}: {self.peer_id} in {self.namespace}", flush=True)

    def stop(self):
        stop_process(self.process)

    def request(self, method, target, body=None, headers=None):
        """One request to the node's page port, from inside its namespace: (status, body text)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=CALL_TIMEOUT_S)
        with InNamespace(self.namespace):
            connection.connect()
        try:
            connection.request(method, target, body, headers or {})
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()

    def claim(self):
        """Takes this start of the node with the launch key for the test's credential."""
        status, body = self.request("GET", f"/hello?nonce={secrets.token_hex(32)}")
        if status != 200:
            fail(f"{self.label}: /hello answered {status}: {body}")
        start = json.loads(body)["start"]
        claim = {"nonce": secrets.token_hex(32), "key": mac(self.key, f"corvetail claim\n{self.port}\n{start}"),
                 "credential": self.credential}
        status, body = self.request("POST", "/claim", json.dumps(claim), {"content-type": "application/json"})
        if status != 200:
            fail(f"{self.label}: the claim of its start answered {status}: {body}")
        self.token = mac(self.credential, f"corvetail calls\n{self.port}\n{start}")

    def call(self, command, args=None):
        status, body = self.request("POST", f"/ipc/{command}", json.dumps(args or {}),
                                    {"x-corvetail-token": self.token, "content-type": "application/json"})
        if status != 200:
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

    def runs(self):
        """The log of each start of the node, oldest first. The log is written in blocks, so it
        may lag behind the node until the node stops."""
        return self.log().split(START_LINE)[1:]

    def connections(self, peer_id, run=-1):
        """Every connection with `peer_id` that the log of one run (the latest unless told)
        shows, in order; connection numbers start again with each run."""
        found = {}
        runs = self.runs()
        for match in CONNECTION_LINE.finditer(runs[run] if runs else ""):
            stamp, what, conn, peer, rest = match.groups()
            if peer != peer_id:
                continue
            if what == "OK":
                found[conn] = Connection(rest.split(" ", 1)[0], log_time(stamp))
            elif conn in found:
                found[conn].closed_at = log_time(stamp)
        return list(found.values())

    def bootstrap_dial_seconds(self, bootstrap_peer_id):
        """From the first run's dial of its bootstrap node to the connection: one direct dial
        through the node's router, handshake and all."""
        runs = self.runs()
        dial = BOOTSTRAP_DIAL_LINE.search(runs[0]) if runs else None
        opened = self.connections(bootstrap_peer_id, run=0)
        if not dial or not opened:
            fail(f"{self.label}: its log shows no dial of its bootstrap node and the connection")
        return opened[0].opened_at - log_time(dial.group(1))

    def tail(self, lines=40):
        return "\n".join(self.log().splitlines()[-lines:])


class RelayNode:
    """The relay program on the public network. It has no command interface: the test reads the
    lines it prints, one per fact ("connected: PEER at ADDRESS", "circuit closed: A -> B", ...)."""

    def __init__(self, namespace, ip, program, work):
        self.label = "relay"
        self.namespace = namespace
        self.ip = ip
        self.program = program
        self.log_path = os.path.join(work, "relay.log")
        self.key_file = os.path.join(work, "relay.key")
        self.process = None
        self.peer_id = None
        self.lines = []
        self.listen = [f"/ip4/{self.ip}/tcp/0", f"/ip4/{self.ip}/udp/0/quic-v1"]

    def start(self):
        arguments = [argument for address in self.listen for argument in ("--listen", address)]
        self.lines = []
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                ["ip", "netns", "exec", self.namespace, self.program, *arguments, "--key-file", self.key_file],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)

        def read():
            for line in self.process.stdout:
                self.lines.append(line.rstrip("\n"))

        threading.Thread(target=read, daemon=True).start()
        self.peer_id = wait_for("the relay program says its peer id", lambda: next(iter(self.said("peer id: ")), None),
                                START_TIMEOUT_S, [self])

    def restart(self):
        """Stops the relay and starts it again on the addresses it had, with its identity."""
        listening = list(dict.fromkeys(address.split("/p2p/", 1)[0] for address in self.said("listening on ")))
        if len(listening) < 2:
            fail(f"the relay told no addresses to restart on: {listening}")
        before = self.peer_id
        self.stop()
        self.listen = listening
        self.start()
        if self.peer_id != before:
            fail(f"the restarted relay is another peer: {self.peer_id}, was {before}")

    def said(self, prefix):
        """What follows `prefix` on each line that begins with it, oldest first."""
        return [line[len(prefix):] for line in list(self.lines) if line.startswith(prefix)]

    def seen_at(self, peer_id):
        """The address the latest connection from `peer_id` came from, or None."""
        found = [rest.split(" at ", 1)[1] for rest in self.said("connected: ") if rest.startswith(peer_id + " at ")]
        return found[-1] if found else None

    def circuits(self, what, a, b, either_way=True):
        """How many "circuit `what`" lines the relay printed from `a` to `b` (or either way)."""
        ends = {f"{a.peer_id} -> {b.peer_id}"} | ({f"{b.peer_id} -> {a.peer_id}"} if either_way else set())
        return sum(1 for rest in self.said(f"circuit {what}: ") if rest.split(" (", 1)[0] in ends)

    def stop(self):
        stop_process(self.process)

    def tail(self, lines=40):
        try:
            with open(self.log_path, errors="replace") as log:
                logged = log.read().splitlines()[-lines:]
        except FileNotFoundError:
            logged = []
        return "\n".join(self.lines[-lines:] + ["--- its log"] + logged)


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


# The first line of every start of the program, and its dial of a bootstrap node.
START_LINE = "[REGISTRO] arranque con el registro limpio"
BOOTSTRAP_DIAL_LINE = re.compile(r"^\[([0-9-]+ [0-9:.]+)\][^\n]*?Dialing saved bootstrap: ", re.M)


def log_time(stamp):
    day, clock = stamp.split(" ")
    return time.mktime(time.strptime(f"{day} {clock.split('.')[0]}", "%Y-%m-%d %H:%M:%S")) + float(
        "0." + clock.split(".")[1])


def short_peer(peer_id):
    return peer_id if len(peer_id) <= 16 else f"{peer_id[:8]}...{peer_id[-6:]}"


# base58btc, the alphabet of peer id texts.
PEER_ID_DIGITS = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def fresh_peer_id():
    """A valid peer id text nobody holds: the identity multihash of a random Ed25519 key."""
    number = int.from_bytes(bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + os.urandom(32), "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = PEER_ID_DIGITS[digit] + text
    return "1" + text  # the leading zero byte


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


# ---- stages ------------------------------------------------------------------------------------


class Pair:
    def __init__(self, name, first, second, quic_only):
        self.name = name
        self.first = first
        self.second = second
        self.quic_only = quic_only
        self.group = None
        self.message_sent_at = None


class Run:
    def __init__(self, options):
        self.options = options
        relay_ns, relay_ip = options.relay.split(":")
        self.relay = RelayNode(relay_ns, relay_ip, options.relay_bin, options.work)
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
            listening = self.relay.said("listening on ")
            tcp = [a for a in listening if "/tcp/" in a]
            quic = [a for a in listening if "/quic-v1/" in a]
            return (tcp[0], quic[0]) if tcp and quic else None

        tcp, quic = wait_for("the relay listens on TCP and QUIC on the public network", public_listeners,
                             START_TIMEOUT_S, [self.relay])
        # One address: with two, a node holds two connections to the relay and soon prunes one,
        # cutting off whatever ran on it. QUIC, whose port the hole punch later reuses.
        self.bootstrap = [quic]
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
                            lambda node=node: self.relay.seen_at(node.peer_id), STAGE_TIMEOUT_S, [self.relay])
            if is_private(seen):
                fail(f"the relay saw {node.label} at {seen}: no NAT stood between them")

    def stage_reachability(self):
        # The private nodes are the relay's probe servers and the relay theirs; only a probe's
        # answer changes these lines (the node's own one-minute guess sets no "AutoNAT" line).
        wait_for("the relay learns it is public",
                 lambda: any(change.split(" -> ")[-1].startswith("Public") for change in self.relay.said("reachability: ")),
                 REACHABILITY_TIMEOUT_S, [self.relay])
        for node in self.private_nodes:
            wait_for(f"{node.label} learns from a probe that it is behind NAT",
                     lambda node=node: (node.strategy("AutoNAT") or {}).get("status") == "fail"
                     and node.status().get("nat_status") == "Peer cerrado (NAT)",
                     REACHABILITY_TIMEOUT_S, [node, self.relay])

    def stage_reservation(self):
        for node in self.private_nodes:
            wait_for(f"{node.label} holds a reservation at the relay",
                     lambda node=node: node.peer_id in self.relay.said("reservation accepted: ")
                     and any("/p2p-circuit" in a for a in node.call("get_node_info")["listeners"]),
                     STAGE_TIMEOUT_S, [node, self.relay])

    def stage_circuit(self):
        # B joins A's group: the invitation goes to B's shelf, and joining looks the group up in
        # the hash table through the relay. Joining does not dial the inviter, so A learns B's
        # circuit address as a peer it has met before ("known_peers.txt"), which a node dials
        # when it starts: A restarts and reaches B only through B's reservation at the relay.
        # A keeps its bootstrap list, so the circuit is asked while A's dial of the relay is
        # still under way: the circuit waits for that connection.
        for pair in self.pairs:
            a, b = pair.first, pair.second
            created = a.call("create_new_group", {"name": f"Vecinos {pair.name}", "description": "", "tags": []})
            pair.group = created["id"]
            invitation = a.call("export_invitation", {"groupIds": [pair.group], "destPath": None,
                                                      "copyToClipboard": True})["content"]
            if invitation.startswith("corvetail://"):
                b.call("accept_deep_link_invitation", {"url": invitation, "groupIds": [pair.group]})
            else:
                b.call("accept_invitation_content", {"content": invitation, "groupIds": [pair.group]})
            joined = b.call("join_saved_invitation", {"groupId": pair.group})
            if not joined.get("joined"):
                fail(f"{pair.name}: B did not join A's group: {joined}")
            a.stop()
            a.remember_peer(f"{self.bootstrap[0]}/p2p-circuit/p2p/{b.peer_id}")
            a.start()
        for pair in self.pairs:
            a, b = pair.first, pair.second
            denials = {"seen": 0}
            wait_for(f"{pair.name}: the relay carries a circuit from A to B",
                     lambda: self.circuit_or_redial(a, b, denials), STAGE_TIMEOUT_S, [a, b, self.relay])
            remote = wait_for(f"{pair.name}: A reaches B through a relay circuit",
                              lambda: a.link("RELAY", b.peer_id), STAGE_TIMEOUT_S, [a, b, self.relay])
            if "/p2p-circuit" not in remote:
                fail(f"{pair.name}: A's relayed connection to B is not a circuit: {remote}")

    def circuit_or_redial(self, a, b, denials):
        """True once the relay has carried a circuit from A to B. A node closes the older of two
        connections to the relay, and with it the reservation, which it then asks again: a circuit
        asked in that gap is denied, and A, which dials a peer it met before only as it starts,
        is restarted to ask again."""
        if self.relay.circuits("accepted", a, b, either_way=False):
            return True
        denied = self.relay.circuits("denied", a, b, either_way=False)
        if denied > denials["seen"]:
            denials["seen"] = denied
            print("  (the relay denied A's circuit to B, B's reservation being asked again: A restarts)", flush=True)
            a.stop()
            a.start()
        return False

    def stage_direct(self):
        for pair in self.pairs:
            a, b = pair.first, pair.second
            remote = wait_for(f"{pair.name}: hole punching gives A a direct connection to B",
                              lambda: a.link("DIRECT", b.peer_id), STAGE_TIMEOUT_S, [a, b])
            if is_private(remote):
                fail(f"{pair.name}: the direct connection went to {remote}, past the NATs")
            if pair.quic_only and "/quic-v1" not in remote:
                fail(f"{pair.name}: with TCP blocked between the homes the direct connection is not QUIC: {remote}")
            if not a.status().get("hole_punch_success") and not b.status().get("hole_punch_success"):
                fail(f"{pair.name}: neither node reports the hole punch as a success")
            # Every circuit the relay opened between them closes: the direct connection carries it all.
            wait_for(f"{pair.name}: the circuit closes once the direct connection stands",
                     lambda: self.relay.circuits("closed", a, b) >= self.relay.circuits("accepted", a, b),
                     STAGE_TIMEOUT_S, [a, b, self.relay])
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

    def stage_relay_restart(self):
        # The nodes keep running: their connection to the relay and their reservations end with
        # it, and their relay watch has to bring both back.
        self.relay.restart()
        for node in self.private_nodes:
            wait_for(f"{node.label} holds a reservation at the restarted relay",
                     lambda node=node: node.peer_id in self.relay.said("reservation accepted: "),
                     RELAY_RESTART_TIMEOUT_S, [node, self.relay])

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
                reference = pair.first.bootstrap_dial_seconds(self.relay.peer_id)
                print(f"{pair.name}: {seconds:.3f} s from circuit to direct connection; "
                      f"A's direct dial of the relay took {reference:.3f} s", flush=True)
                if self.options.timing:
                    with open(self.options.timing, "a") as out:
                        out.write(f"{pair.name} {seconds:.6f} {reference:.6f}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--relay-bin", required=True)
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
