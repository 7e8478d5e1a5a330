#!/usr/bin/env python3
"""A command line the program does not understand stops it before anything starts: exit status 2,
one Spanish line on the error output naming what is wrong and pointing at --help, no data folder
made, nothing handed to a program already running. A data folder typed "~/…", as `make run
DATA_DIR=~/x` hands it over from sh, is the one under the home folder.

Runs in a network of its own (isolated_network.sh), with a home folder of its own.

    launch_refusal_test.py <program>
"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

START_TIMEOUT_S = 60
RUN_TIMEOUT_S = 30
HELP = "Consulta «corvetail --help»."
PROGRAM = None  # set from the command line

# The words of a launch, and what its one line must name.
REFUSED = [
    (["--datadir", "x", "--browser"], "opción desconocida: «--datadir»"),
    (["--data-dir", "x", "--browse"], "opción desconocida: «--browse»"),
    (["--ui-port", "--browser"], "no «--browser»"),
    (["--ui-port", "abc"], "no «abc»"),
    (["--browser", "--data-dir"], "falta la carpeta de datos tras «--data-dir»"),
    (["--data-dir", "~ana/x"], "«~ana»"),
]


def files_under(folder):
    return sorted(str(path.relative_to(folder)) for path in Path(folder).rglob("*"))


class LaunchRefusal(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="corvetail-launch-")
        top = Path(self.folder.name)
        self.home, self.work = top / "home", top / "work"
        self.home.mkdir()
        self.work.mkdir()
        self.env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        self.env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(top / "config"))
        self.running = None

    def tearDown(self):
        if self.running:
            self.running.terminate()
            try:
                self.running.wait(timeout=RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.running.kill()
                self.running.wait()
            self.reader.join(timeout=RUN_TIMEOUT_S)
            self.running.stdout.close()
        self.folder.cleanup()

    def launch(self, args):
        """A launch run to its end (killed when it runs on past RUN_TIMEOUT_S, as a node does)."""
        child = subprocess.Popen([PROGRAM, *args], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = child.communicate(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            self.fail(f"{args} started a program of its own instead of ending: {out!r}")
        return child.returncode, out, err

    def start_on_default_root(self):
        """The program on the default data root, its interface's line read from its output."""
        self.running = subprocess.Popen([PROGRAM, "--browser", "--ui-port", "0"], cwd=self.work, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        lines = queue.Queue()
        self.reader = threading.Thread(target=lambda: [lines.put(line) for line in self.running.stdout], daemon=True)
        self.reader.start()
        deadline = time.monotonic() + START_TIMEOUT_S
        while (left := deadline - time.monotonic()) > 0:
            try:
                if lines.get(timeout=left).startswith("Interfaz: "):
                    return
            except queue.Empty:
                break
        self.fail(f"the program on the default data root printed no 'Interfaz:' line within {START_TIMEOUT_S} s")

    def test_a_refused_launch_says_why_and_makes_nothing(self):
        for args, named in REFUSED:
            with self.subTest(args=args):
                code, out, err = self.launch(args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("corvetail: ") and lines[0].endswith(HELP), lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(files_under(self.work) + files_under(self.home), [], "a refused launch made folders")

    def test_a_slip_is_not_handed_to_the_running_program_and_tilde_is_the_home(self):
        self.start_on_default_root()
        code, out, err = self.launch(["--datadir", "x", "--browser"])
        self.assertEqual(code, 2, out + err)
        self.assertNotIn("ya está abierto", out)
        # Typed "~/…" it is the running program's own folder, under the home folder: the launch
        # hands over to it, and no folder "~" appears where it was started.
        for typed in (["--data-dir", "~/.local/share/corvetail"], ["--data-dir=~/.local/share/corvetail"]):
            with self.subTest(typed=typed):
                code, out, err = self.launch([*typed, "--browser"])
                self.assertEqual(code, 0, err)
                self.assertIn("ya está abierto con esta carpeta de datos", out)
                self.assertEqual(files_under(self.work), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: launch_refusal_test.py <program>")
    PROGRAM = sys.argv.pop()
    unittest.main()
