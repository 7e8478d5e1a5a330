#!/usr/bin/env python3
"""app/ keeps its direction: every folder includes only folders on floors below its own, as
docs/layout.md numbers them, and no folder holds more than 45 files of its own (scripts/app-layers
reads both and exits with 1 on a break).

The tree itself must pass; small trees with one break each show that the script sees it.
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]
SCRIPT = SOURCE_ROOT / "scripts" / "app-layers"

# Both forms of a floor: its folders on the numbered line, or in a list under it. A folder named
# in a list at the margin (`extra/` below) stands on no floor.
LAYOUT = """# Layout

1. `ground/` — the plain tables; `tools/` *(to come)* — helpers still to come.
2. The service:
   - `service/` — a service, with `parts/` inside it.
3. The task:
   - `task/` — the task that drives the service.

- `extra/` — a folder beside app/, named here as the README names them.
"""


def run_layers(root):
    return subprocess.run([sys.executable, str(SCRIPT), "--pairs", "--root", str(root)],
                          capture_output=True, text=True, check=False)


def make_tree(root, files):
    (root / "docs").mkdir()
    (root / "docs" / "layout.md").write_text(LAYOUT)
    for folder in ("ground", "service", "task"):
        (root / "app" / folder).mkdir(parents=True)
    for name, text in files.items():
        path = root / "app" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def files_in(folder, count):
    return {f"{folder}/part_{n:02}.hpp": "\n" for n in range(count)}


# Each tree: its files, and the line the script must print (None: the tree holds).
CASES = [
    ("includes only floors below", {
        "task/run.cpp": '#include "app/service/parts/part.hpp"\n#include "app/ground/table.hpp"\n',
        "service/parts/part.hpp": '#include "app/ground/table.hpp"\n',
        "ground/table.hpp": '#include "app/ground/other.hpp"\n#include <string>\n',
    }, None),
    ("a folder includes the floor above", {
        "service/part.cpp": '#include "app/task/run.hpp"\n',
    }, "service (floor 2) includes task (floor 3) 1 times"),
    ("a folder includes one beside it", {
        "ground/table.cpp": '#  include "app/tools/helper.hpp"\n',
        "tools/helper.hpp": "\n",
    }, "ground (floor 1) includes tools (floor 1) 1 times"),
    ("a folder without a floor", {
        "extra/thing.hpp": '#include "app/ground/table.hpp"\n',
    }, "extra/ has no floor in docs/layout.md"),
    ("two folders include each other", {
        "ground/table.hpp": '#include "app/service/part.hpp"\n',
        "service/part.hpp": '#include "app/ground/table.hpp"\n',
    }, "ground <-> service (1/1)"),
    ("45 files in a folder, more in its subfolder", {
        **files_in("service", 45), **files_in("service/parts", 30),
    }, None),
    ("a folder of 46 files", files_in("service/parts", 46), "app/service/parts/ holds 46 files"),
]


class AppLayersTest(unittest.TestCase):
    def test_the_tree_keeps_its_floors(self):
        result = run_layers(SOURCE_ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_break_is_seen(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(Path(root), files)
                result = run_layers(Path(root))
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
