#!/usr/bin/env python3
"""`make install-desktop` registers the program for "corvetail://" links so that a link the
system opens reaches the program `make run` runs: the entry's command, run as the system runs it
with a link, hands the link to the program running on the data folder and ends.

The entry goes to a temporary XDG_DATA_HOME (and XDG_CONFIG_HOME, where xdg-mime writes), the
program runs in the network of its own this test is started in (tests/isolated_network.sh).

    CORVETAIL_BIN   the built program; its build folder is the one `make` is given
"""
import os
import shlex
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]
HANDED_OVER = "Corvetail ya está abierto con esta carpeta de datos"
LINK = "corvetail://join/prueba"


def started_program(binary, data, env):
    """The program on `data` in browser mode, once it printed its page's address."""
    program = subprocess.Popen([binary, "--browser", "--data-dir", str(data), "--ui-port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    ready = threading.Event()

    def read():
        for line in program.stdout:
            if line.startswith("Interfaz: "):
                ready.set()

    threading.Thread(target=read, daemon=True).start()
    if not ready.wait(60):
        program.kill()
        raise AssertionError("the program printed no \"Interfaz:\" line within 60 s")
    return program


class InstallDesktopTest(unittest.TestCase):
    def test_a_link_reaches_the_running_program(self):
        binary = os.environ.get("CORVETAIL_BIN")
        self.assertTrue(binary, "CORVETAIL_BIN must name the built program")
        build = Path(binary).resolve().parent.parent
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            env = {**os.environ, "XDG_DATA_HOME": str(root / "share"), "XDG_CONFIG_HOME": str(root / "config")}
            data = root / "data"
            # `-o build`: the program is built already; the rule's own steps run.
            made = subprocess.run(["make", "-C", str(SOURCE_ROOT), "--no-print-directory", "-o", "build",
                                   "install-desktop", f"BUILD_DIR={build}", f"DATA_DIR={data}"],
                                  capture_output=True, text=True, env=env, check=False)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            entry = (root / "share" / "applications" / "corvetail.desktop").read_text(encoding="utf-8")
            command = next(line for line in entry.splitlines() if line.startswith("Exec="))[len("Exec="):]
            words = [LINK if word == "%u" else word for word in shlex.split(command)]

            program = started_program(binary, data, env)
            try:
                opened = subprocess.run(words, capture_output=True, text=True, env=env, timeout=30, check=False)
            except subprocess.TimeoutExpired:
                self.fail(f"the entry's command ({command}) started a program of its own instead of "
                          "handing the link to the one running on the data folder")
            finally:
                program.terminate()
                program.wait(30)
            self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
            self.assertIn(HANDED_OVER, opened.stdout)


if __name__ == "__main__":
    unittest.main()
