#!/usr/bin/env python3
"""scripts/apt-get-waiting, through which scripts/install-deps runs apt-get: while another apt
holds a package lock it says so, naming that process, waits, and goes on once the lock is free;
past its wait it fails with words that name the holder.

The real apt-get runs, in a mount and network namespace this test makes for itself: apt's and
dpkg's state folders there are empty tmpfs (dpkg's holding a copy of its status file), so no lock
of this machine's is taken, nothing of its packages is written, and nothing reaches the network.
The other apt is a process of this test named as the daily upgrade is, holding the lock with
fcntl as apt does.

    apt_get_waiting_test.py          # makes the namespace and runs itself inside it
"""
import ctypes
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "apt-get-waiting"
INSIDE = "APT_GET_WAITING_TEST_INSIDE"
FRONTEND = "/var/lib/dpkg/lock-frontend"
LISTS = "/var/lib/apt/lists/lock"
HOLDER = "unattended-upgr"  # the name the daily upgrade's process shows
# An install with nothing to do (dpkg is there), and an update with no sources: both take their
# locks and end without the network.
INSTALL = ["install", "-y", "-q", "--no-install-recommends", "dpkg"]
UPDATE = ["update", "-q", "-o", "Dir::Etc::sourcelist=/dev/null", "-o", "Dir::Etc::sourceparts=/nonexistent",
          # Inside a user namespace apt cannot drop to its own user for the lists.
          "-o", "APT::Sandbox::User=root"]


def hold(path, signal_in, signal_out):
    """The other apt: takes the lock on `path` (once a line comes on `signal_in` when given), says
    "held" on stdout (or on `signal_out`), and keeps it until its standard input closes."""
    libc = ctypes.CDLL(None)
    libc.prctl(15, HOLDER.encode(), 0, 0, 0)  # PR_SET_NAME
    if signal_in:
        with open(signal_in) as started:
            started.readline()
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(descriptor, fcntl.LOCK_EX)
    if signal_out:
        with open(signal_out, "w") as taken:
            taken.write("held\n")
    else:
        print("held", flush=True)
    sys.stdin.read()


def make_sandbox():
    """Empty apt and dpkg state folders over this machine's, in this namespace alone."""
    status = Path("/var/lib/dpkg/status").read_bytes()
    for folder in ("/var/lib/apt", "/var/cache/apt", "/var/lib/dpkg", "/var/log/apt"):
        subprocess.run(["mount", "-t", "tmpfs", "apt-get-waiting-test", folder], check=True)
    for folder in ("/var/lib/apt/lists/partial", "/var/cache/apt/archives/partial", "/var/lib/dpkg/updates",
                   "/var/lib/dpkg/info"):
        os.makedirs(folder)
    Path("/var/lib/dpkg/status").write_bytes(status)
    Path("/var/lib/dpkg/available").touch()


class AptGetWaitingTest(unittest.TestCase):
    def run_case(self, wait_s, arguments, lock=None, when_apt_starts=False, release_after_words=None):
        """Runs the script while the other apt holds `lock` (from the start, or from the moment
        apt-get itself starts); it lets go once the script printed `release_after_words`, or at the
        end. The script's exit code and output, and the holder's process id."""
        folder = Path(tempfile.mkdtemp())
        env = dict(os.environ)
        holder = None
        try:
            if lock:
                signals = []
                if when_apt_starts:
                    # apt-get on the PATH says it starts, and waits for the lock to be taken.
                    signals = [str(folder / "started"), str(folder / "taken")]
                    for fifo in signals:
                        os.mkfifo(fifo)
                    shim = folder / "bin" / "apt-get"
                    shim.parent.mkdir()
                    shim.write_text(f'#!/bin/sh\necho go > {signals[0]}\nread -r held < {signals[1]}\n'
                                    f'exec {shutil.which("apt-get")} "$@"\n')
                    shim.chmod(0o755)
                    env["PATH"] = f"{shim.parent}:{env['PATH']}"
                holder = subprocess.Popen([sys.executable, __file__, "--hold", lock, *signals], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True)
                if not when_apt_starts:
                    self.assertEqual(holder.stdout.readline().strip(), "held", "the other apt did not take the lock")
            script = subprocess.Popen([str(SCRIPT), str(wait_s), *arguments], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, env=env)
            output = []
            for line in script.stdout:
                output.append(line)
                if holder and release_after_words and release_after_words in line:
                    holder.stdin.close()
            script.stdout.close()
            code = script.wait(timeout=120)
            still_holding = holder is not None and holder.poll() is None and not holder.stdin.closed
            return code, "".join(output), holder.pid if holder else None, still_holding
        finally:
            if holder:
                if not holder.stdin.closed:
                    holder.stdin.close()
                holder.wait(timeout=30)
                holder.stdout.close()
            shutil.rmtree(folder)

    def test_another_apt_is_waited_for_and_named(self):
        cases = [
            ("nobody else at work", INSTALL, None, False, "dpkg is already the newest version"),
            ("the daily upgrade holds dpkg's lock", INSTALL, FRONTEND, False, "dpkg is already the newest version"),
            ("another update holds the lists' lock", UPDATE, LISTS, False, "Reading package lists"),
        ]
        for what, arguments, lock, when_apt_starts, apt_done in cases:
            with self.subTest(what):
                code, output, pid, _ = self.run_case(20, arguments, lock, when_apt_starts,
                                                      release_after_words="waiting up to")
                self.assertEqual(code, 0, output)
                if lock:
                    waiting = f"another apt ({HOLDER}, process {pid}) holds {lock}: waiting up to 20 s"
                    self.assertIn(waiting, output)
                    # apt-get ran once the lock was free, not before.
                    self.assertIn("the other apt is done", output)
                    self.assertLess(output.index(waiting), output.index(apt_done), output)
                else:
                    self.assertNotIn("waiting", output)
                self.assertIn(apt_done, output)

    def test_apt_get_waits_for_dpkgs_lock_taken_after_the_check(self):
        code, output, pid, _ = self.run_case(20, INSTALL, FRONTEND, when_apt_starts=True,
                                             release_after_words="Waiting for cache lock")
        self.assertEqual(code, 0, output)
        self.assertIn(f"It is held by process {pid} ({HOLDER})", output)
        self.assertIn("dpkg is already the newest version", output)

    def test_past_its_wait_it_fails_with_words_naming_the_holder(self):
        cases = [
            ("held all along", INSTALL, FRONTEND, False),
            ("another update all along", UPDATE, LISTS, False),
            ("taken as apt-get starts: apt-get waits out the rest", INSTALL, FRONTEND, True),
        ]
        for what, arguments, lock, when_apt_starts in cases:
            with self.subTest(what):
                code, output, pid, still_holding = self.run_case(2, arguments, lock, when_apt_starts)
                self.assertNotEqual(code, 0, output)
                self.assertTrue(still_holding, "the other apt let go before the script ended")
                self.assertRegex(output, rf"another apt \({HOLDER}, process {pid}\) still holds {lock} after \d+ s "
                                         r"of waiting: let it finish, then run the command again")
                self.assertNotIn("the other apt is done", output)


def main():
    if sys.argv[1:2] == ["--hold"]:
        hold(sys.argv[2], *(sys.argv[3:5] if len(sys.argv) > 3 else (None, None)))
        return 0
    if os.environ.get(INSIDE) != "1":
        flags = ["--mount", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        tried = subprocess.run(["unshare", *flags, "true"], capture_output=True, text=True)
        if tried.returncode != 0:
            print(f"this test needs mount and network namespaces of its own (unshare {' '.join(flags)}), and none "
                  f"could be made here: {tried.stderr.strip()}")
            return 1
        return subprocess.run(["unshare", *flags, sys.executable, __file__], env={**os.environ, INSIDE: "1"}).returncode
    try:
        make_sandbox()
    except (OSError, subprocess.CalledProcessError) as failure:
        print(f"the empty apt and dpkg folders could not be laid over this machine's: {failure}")
        return 1
    unittest.main(argv=[sys.argv[0]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
