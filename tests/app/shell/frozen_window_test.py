#!/usr/bin/env python3
"""The page in the program's window hears the program's heartbeat as the browser's page does:
while the program runs it never says it lost it, and after the program was frozen longer than
the page waits for a heartbeat (SIGSTOP for 25 s, then SIGCONT) the page finds the same program
again within seconds. What the page says of its program reaches the interface's log
("corvetail-ui.log") through the window's own road.

Runs on a display (run_under_xvfb.sh) in a network of its own (isolated_network.sh).

    frozen_window_test.py <program>
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

START_TIMEOUT_S = 60
# Longer than the page waits without a heartbeat (15 s), so that it says it lost the program.
RUNNING_S = 25
FROZEN_S = 25
BACK_WITHIN_S = 20
PAGE_READY = "[INIT] registro de la interfaz armado"
LOST = "[PROGRAMA] la página perdió el programa"
BACK = "[PROGRAMA] la página volvió a encontrar el programa"
RELOADED = "[PROGRAMA] otro arranque del programa"
PROGRAM = None  # set from the command line


class FrozenWindowTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.environ.get("DISPLAY"), "the window needs a display: run under run_under_xvfb.sh")
        self.folder = tempfile.TemporaryDirectory()
        self.data = Path(self.folder.name) / "data"
        env = dict(os.environ, XDG_CONFIG_HOME=str(Path(self.folder.name) / "config"))
        # A process group of its own, whose parent (this test) stays outside it: the group the
        # test runs in may have no such parent (a runner that starts each test in a session of
        # its own), and the system hangs up on a stopped member of such a group as soon as any
        # other member ends, so the program would die of its freeze for the test's own reasons.
        self.process = subprocess.Popen([PROGRAM, "--data-dir", str(self.data)], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, process_group=0)

    def tearDown(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.folder.cleanup()

    def page_lines(self):
        """The page's lines about its program, in order; the log is written in blocks (every 2 s)."""
        logs = sorted(self.data.rglob("corvetail-ui.log"))
        text = logs[0].read_text(errors="replace") if logs else ""
        return [line for line in text.splitlines() if "[PROGRAMA]" in line or PAGE_READY in line]

    def wait_for(self, holds, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            if holds(self.page_lines()):
                return True
            time.sleep(0.2)
        return holds(self.page_lines())

    def test_the_window_page_loses_no_running_program_and_finds_a_frozen_one_again(self):
        ready = self.wait_for(lambda lines: any(PAGE_READY in line for line in lines), START_TIMEOUT_S)
        self.assertTrue(ready, "the page in the window never started")
        time.sleep(RUNNING_S)
        lines = self.page_lines()
        self.assertFalse(any(LOST in line for line in lines), f"the page lost the running program:\n{lines}")

        self.process.send_signal(signal.SIGSTOP)
        time.sleep(FROZEN_S)
        self.process.send_signal(signal.SIGCONT)
        continued = time.monotonic()

        def settled(lines):
            said = [line for line in lines if LOST in line or BACK in line]
            return not said or BACK in said[-1]

        # The page may have said nothing while the whole window stood still; what it said last
        # within the bound is that it has the program.
        time.sleep(5)
        self.assertTrue(self.wait_for(settled, BACK_WITHIN_S), f"the page never found the program again:\n{self.page_lines()}")
        lines = self.page_lines()
        self.assertFalse(any(RELOADED in line for line in lines), f"the page took the same program for another start:\n{lines}")
        self.assertIsNone(self.process.poll(), "the program ended after it went on")
        print(f"the page's lines about its program: {lines}; settled {time.monotonic() - continued:.1f} s after SIGCONT")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: frozen_window_test.py <program>")
    PROGRAM = sys.argv.pop(1)
    unittest.main()
