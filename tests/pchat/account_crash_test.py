#!/usr/bin/env python3
"""A real program killed with SIGKILL while it flushes account changes loses none of them: every
key of the batch caught in flight is queued again at the next start and reaches the real inbox
node, whose kept root and pages Node opens from the recovery phrase alone
(tests/inbox_crypto/account_objects.mjs, node:crypto and protobufjs).

The program runs once to make its data root, then under a recovery phrase the test knows. With
its account state published, 6,000 people are blocked at once in its store (the store's own
triggers queue their keys), so the flush runs twelve batches of 500; the test kills the program
while a batch is in flight (frozen first, and killed once the store shows the batch there) and
checks, with the program dead, that one still is.

Runs on the made LAN of tests/isolated_network.sh --lan (10.77.0.1).

    account_crash_test.py <program> <inbox_node> <node> <tests/inbox_crypto folder>
"""
import json
import os
import queue
import re
import secrets
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

LAN_IP = "10.77.0.1"
START_TIMEOUT_S = 30
SYNC_TIMEOUT_S = 120
BLOCKED_PEOPLE = 6000
# The flush hands the node this many keys a batch.
FLUSH_BATCH = 500
# A valid BIP-39 phrase (the standard's first test vector's words); the account is the test's own.
PHRASE = " ".join(["abandon"] * 11 + ["about"])
PROGRAM = INBOX_NODE = NODE = INBOX_CRYPTO = None  # set from the command line


def default_stop_signals():
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, signal.SIG_DFL)


class Child:
    """A process whose stdout lines are kept; `line(pattern)` finds one that matches, among those
    already said or still to come."""

    def __init__(self, label, args, env=None):
        self.label = label
        self.process = subprocess.Popen(args, env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=default_stop_signals)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self.read_output, daemon=True).start()

    def read_output(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self, pattern):
        for line in self.seen:
            if match := re.search(pattern, line):
                return match
        deadline = time.monotonic() + START_TIMEOUT_S
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                break
            if line is None:
                raise AssertionError(f"{self.label} ended (exit {self.process.wait()}) before a line like {pattern}")
            self.seen.append(line)
            if match := re.search(pattern, line):
                return match
        raise AssertionError(f"{self.label}: no line like {pattern} within {START_TIMEOUT_S} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=START_TIMEOUT_S)


def read_db(path, sql, *args):
    # Read-only and short: the program keeps writing meanwhile.
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as connection:
        return connection.execute(sql, args).fetchall()


def config(db, key):
    rows = read_db(db, "SELECT value FROM config WHERE key = ?", key)
    return rows[0][0] if rows else None


def count(db, sql):
    return read_db(db, sql)[0][0]


def wait_until(holds, what, timeout=SYNC_TIMEOUT_S, pause=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if holds():
            return
        time.sleep(pause)
    raise AssertionError(f"no {what} within {timeout} s")


class AccountCrashTest(unittest.TestCase):
    def setUp(self):
        for tool, named in (("program", PROGRAM), ("inbox node", INBOX_NODE), ("Node", NODE)):
            if not named or not os.access(named, os.X_OK):
                self.fail(f"no {tool} at {named}: build it first")
        if not (Path(INBOX_CRYPTO) / "node_modules" / "protobufjs").is_dir():
            self.fail(f"protobufjs is missing from {INBOX_CRYPTO}/node_modules: run npm ci there")
        self.work = Path(tempfile.mkdtemp(prefix="account-crash-"))
        (self.work / "node").mkdir()
        self.node = Child("the inbox node", [INBOX_NODE, "--listen", f"/ip4/{LAN_IP}/tcp/0", "--http", f"{LAN_IP}:0",
                                             "--data-dir", str(self.work / "node"),
                                             "--key-file", str(self.work / "node" / "key")])
        bootstrap = self.node.line(r"^listening on (/ip4/\S+/tcp/\S+)$").group(1)
        self.nerve = self.node.line(r"^http listening on (http://\S+)$").group(1)
        self.data = self.work / "data"
        self.data.mkdir()
        (self.data / "bootstrap_nodes.txt").write_text(f"{bootstrap}\n")
        (self.data / "nerve_nodes.txt").write_text(f"{self.nerve}\n")
        # Without the marker the first start clears the lists as left over from older versions.
        (self.data / "peer_filter_v2.done").write_text("v2")
        self.db = self.data / "db" / "corvetail.db"
        self.program = None

    def tearDown(self):
        for child in (self.program, self.node):
            if child:
                child.stop()
        subprocess.run(["rm", "-rf", str(self.work)], check=False)

    def start_program(self):
        self.program = Child("the program", [PROGRAM, "--browser", "--data-dir", str(self.data), "--ui-port", "0"],
                             {"XDG_CONFIG_HOME": str(self.work / "config"), "SPDLOG_LEVEL": "info"})
        self.program.line(r"^Interfaz: ")

    def log(self):
        logs = sorted(self.data.rglob("corvetail.log"))
        return logs[0].read_text(errors="replace") if logs else ""

    def published(self):
        return config(self.db, "acct:boot") == "4" and config(self.db, "acct:dirty") is None and \
            count(self.db, "SELECT COUNT(*) FROM acct_changes") == 0

    def block_people(self):
        peers = [secrets.token_bytes(38) for _ in range(BLOCKED_PEOPLE)]
        with sqlite3.connect(self.db, timeout=30) as connection:
            connection.executemany("INSERT INTO chat_blocked (peer, name, blocked_at) VALUES (?, ?, ?)",
                                   [(peer, f"Persona {n}", 1_700_000_000 + n) for n, peer in enumerate(peers)])
        return {"block/" + peer.hex() for peer in peers}

    def node_keys(self):
        blobs = read_db(self.work / "node" / "inbox_node.db", "SELECT blob FROM indexes")
        request = self.work / "objects.json"
        request.write_text(json.dumps({"phrase": PHRASE, "sealed": [bytes(blob).hex() for (blob,) in blobs]}))
        answer = subprocess.run([NODE, str(Path(INBOX_CRYPTO) / "account_objects.mjs"), "keys", str(request)],
                                capture_output=True, text=True, check=True, timeout=120)
        opened = json.loads(answer.stdout)
        self.assertNotIn("error", opened)
        return opened

    def kill_with_a_batch_in_flight(self):
        # A batch seen in flight may be done before a kill lands, so the program is frozen first
        # and killed only while the store, read frozen, still holds the batch; otherwise it goes
        # on to the next batch and is frozen again there.
        in_flight = lambda: count(self.db, "SELECT COUNT(*) FROM acct_inflight") > 0
        for _ in range(BLOCKED_PEOPLE // FLUSH_BATCH + 1):
            wait_until(in_flight, "flush batch in flight", 60, 0)
            self.program.process.send_signal(signal.SIGSTOP)
            try:
                caught = in_flight()
            except BaseException:
                # Left frozen, the program would ignore the tear-down's SIGTERM.
                self.program.process.send_signal(signal.SIGCONT)
                raise
            if caught:
                self.program.process.send_signal(signal.SIGKILL)
                self.program.process.wait(timeout=START_TIMEOUT_S)
                return
            self.program.process.send_signal(signal.SIGCONT)
        self.fail("no batch was in flight while the program was frozen")

    def test_keys_of_a_killed_flush_are_queued_again_and_reach_the_node(self):
        # The first start makes the data root; the second runs under the test's phrase (read in
        # the clear, as earlier versions wrote it, with the key file made again from it).
        self.start_program()
        self.program.stop()
        (self.data / "identity.mnemonic").write_text(PHRASE)
        (self.data / "identity.key").unlink()
        self.start_program()
        wait_until(self.published, "first publication of the account state")

        blocked = self.block_people()
        self.kill_with_a_batch_in_flight()
        in_flight = count(self.db, "SELECT COUNT(*) FROM acct_inflight")
        self.assertGreater(in_flight, 0, "the kill came between two batches: no key was left in flight")
        # A batch in flight may already be projected; what matters is that no key is lost.
        kept_somewhere = count(self.db, "SELECT COUNT(*) FROM (SELECT key FROM acct_changes UNION SELECT key FROM"
                                        " acct_inflight UNION SELECT key FROM acct_state) WHERE key LIKE 'block/%'")
        self.assertEqual(kept_somewhere, BLOCKED_PEOPLE, "a blocked person's key is neither queued nor projected")

        self.start_program()
        wait_until(self.published, "publication after the restart")
        self.assertEqual(count(self.db, "SELECT COUNT(*) FROM acct_inflight"), 0)
        self.assertIn(f"[ACCT] {in_flight} cambio(s) que se quedaron a medias vuelven a la cola", self.log())
        stored = {key for (key,) in read_db(self.db, "SELECT key FROM acct_state WHERE key LIKE 'block/%'"
                                            " AND deleted = 0")}
        self.assertEqual(stored, blocked)
        opened = self.node_keys()
        self.assertEqual(blocked - set(opened["live"]), set(), "every blocked person is on the node's pages")


if __name__ == "__main__":
    PROGRAM, INBOX_NODE, NODE, INBOX_CRYPTO = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1])
