#!/usr/bin/env python3
"""The program ends cleanly on Ctrl-C (SIGINT) and on a polite kill (SIGTERM), with its interface
in a window as in the browser: the node stops, the log says so, and the exit status is 0.

Runs on a display (run_under_xvfb.sh) in a network of its own (isolated_network.sh).

    stop_signals_test.py <program>
"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

START_TIMEOUT_S = 60
STOP_TIMEOUT_S = 30
WINDOW_LINE = "[VENTANA] interfaz en su ventana"
BROWSER_LINE = "[VENTANA] interfaz en el navegador"
STOPPING_LINE = "[INIT] parando el nodo"
PROGRAM = None  # set from the command line


def default_stop_signals():
    # A child inherits ignored signals; the person at a terminal has them at their defaults.
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, signal.SIG_DFL)


class Run:
    """One start of the program on a fresh data root of its own."""

    def __init__(self, folder, window):
        self.data = Path(folder) / "data"
        env = dict(os.environ, XDG_CONFIG_HOME=str(Path(folder) / "config"))
        args = [PROGRAM, "--data-dir", str(self.data)] + ([] if window else ["--browser", "--ui-port", "0"])
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, preexec_fn=default_stop_signals)
        self.lines = queue.Queue()
        threading.Thread(target=self.read_output, daemon=True).start()

    def read_output(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def log(self):
        logs = sorted(self.data.rglob("corvetail.log"))
        return logs[0].read_text(errors="replace") if logs else ""

    def wait_for_output_line(self, prefix):
        deadline = time.monotonic() + START_TIMEOUT_S
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                break
            if line is None:
                return False
            if line.startswith(prefix):
                return True
        return False

    def wait_for_log_line(self, text):
        """The log is written in blocks (every 2 s): it is read again until it holds `text`, the
        program ends or the time is up."""
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline and self.process.poll() is None:
            if text in self.log():
                return True
            time.sleep(0.1)
        return text in self.log()

    def stop(self, stop_signal):
        """The exit status after `stop_signal`, or None when the program went on running."""
        self.process.send_signal(stop_signal)
        try:
            return self.process.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


class StopSignalsTest(unittest.TestCase):
    def test_each_mode_ends_cleanly_on_each_stop_signal(self):
        self.assertTrue(os.environ.get("DISPLAY"), "the window needs a display: run under run_under_xvfb.sh")
        for window in (True, False):
            for stop_signal in (signal.SIGTERM, signal.SIGINT):
                mode = "window" if window else "browser"
                with self.subTest(mode=mode, signal=stop_signal.name), tempfile.TemporaryDirectory() as folder:
                    run = Run(folder, window)
                    if window:
                        opened = run.wait_for_log_line(WINDOW_LINE)
                        self.assertTrue(opened, f"the window never opened:\n{run.log()}")
                    else:
                        self.assertTrue(run.wait_for_output_line("Interfaz: "), f"no interface address:\n{run.log()}")
                    status = run.stop(stop_signal)
                    log = run.log()
                    outcome = f"still running {STOP_TIMEOUT_S} s later" if status is None else f"exit status {status}"
                    self.assertEqual(status, 0, f"{mode} mode, {stop_signal.name}: {outcome}\n{log}")
                    self.assertIn(STOPPING_LINE, log)
                    self.assertIn(WINDOW_LINE if window else BROWSER_LINE, log)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: stop_signals_test.py <program>")
    PROGRAM = sys.argv.pop(1)
    unittest.main()
