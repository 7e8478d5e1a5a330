#!/usr/bin/env python3
"""The README and docs/ name only what the tree holds: every link to a page of the tree leads to
it and to its heading, every `make` target named is one of the Makefile, every path of the tree
named exists, and every option named of the program or the inbox node is one it takes (read from
what each prints: the program's --help, the inbox node's usage line).

    CORVETAIL_BIN          the program
    CORVETAIL_INBOX_NODE   the inbox node

The tree itself must pass; small pages with one fault each show that each check sees it.
"""
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
SPAN = re.compile(r"`([^`\n]+)`")
# A command that runs make: at the start of its line, after any variables set for it.
MAKE = re.compile(r"^(?:\w+=\S*\s+)*make ([a-z][a-z-]*)")
TARGET = re.compile(r"^([a-z][a-z-]*):", re.M)
OPTION = re.compile(r"(?<![\w-])(--?[a-zA-Z][\w-]*)")
# A path of the tree: one of its top folders, then more of the path. Built files and placeholders
# ("build/<type>/…") are not the tree's.
TOP_FOLDERS = ("app", "bench", "core", "docs", "examples", "fuzz", "p2p", "scripts", "support", "tests", "ui")
TREE_PATH = re.compile(r"^(?:%s)/[\w./-]*$" % "|".join(TOP_FOLDERS))
# Where a page names the options of a program: a heading of the page, or a command line.
OPTION_SECTIONS = {("running.md", "Options"): "program", ("private-chats.md", "Its options"): "inbox"}
COMMAND_LINES = {re.compile(r"^build/release/examples/inbox_node\b"): "inbox", re.compile(r"^make run\b"): "program"}


def pages(root):
    return [root / "README.md", *sorted((root / "docs").glob("*.md"))]


def slug(heading):
    """The anchor a heading gets, as GitHub makes it."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    found, seen = set(), {}
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            base = slug(line.lstrip("#"))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def code_of(text):
    """The code of a page: its fenced blocks' lines, then its spans outside them."""
    blocks = FENCE.findall(text)
    rest = FENCE.sub("", text)
    return [line for block in blocks for line in block.splitlines()], SPAN.findall(rest)


def broken_links(root):
    broken = []
    for page in pages(root):
        for target in LINK.findall(page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = (page.parent / file).resolve() if file else page
            if not path.exists():
                broken.append(f"{page.name}: {target} leads nowhere")
            elif anchor and path.suffix == ".md" and anchor not in anchors(path):
                broken.append(f"{page.name}: {target} names no heading of {path.name}")
    return broken


def unknown_targets(root):
    targets = set(TARGET.findall((root / "Makefile").read_text(encoding="utf-8")))
    unknown = []
    for page in pages(root):
        lines, spans = code_of(page.read_text(encoding="utf-8"))
        for code in [*lines, *spans]:
            unknown += [f"{page.name}: make {name}" for name in MAKE.findall(code.strip()) if name not in targets]
    return unknown


def missing_paths(root):
    missing = []
    for page in pages(root):
        for span in code_of(page.read_text(encoding="utf-8"))[1]:
            path = span.split()[0].rstrip(".,;:")
            if TREE_PATH.match(path) and not (root / path).exists():
                missing.append(f"{page.name}: {path}")
    return missing


def named_options(root):
    """(page, program, option) for every option a page names of the program or the inbox node."""
    named = []
    for page in pages(root):
        text = page.read_text(encoding="utf-8")
        section = None
        for line in text.splitlines():
            if line.startswith("#"):
                section = OPTION_SECTIONS.get((page.name, line.lstrip("#").strip()))
            elif section:
                named += [(page.name, section, option) for span in SPAN.findall(line) for option in OPTION.findall(span)]
        lines, spans = code_of(text)
        for line in [*lines, *spans]:
            for command, program in COMMAND_LINES.items():
                if command.match(line):
                    named += [(page.name, program, option) for option in OPTION.findall(line)]
    return named


def program_texts():
    """What the program and the inbox node print of their options."""
    texts = {}
    for name, variable, args in (("program", "CORVETAIL_BIN", ["--help"]), ("inbox", "CORVETAIL_INBOX_NODE", ["--help"])):
        binary = os.environ.get(variable)
        if not binary:
            raise AssertionError(f"{variable} must name the built {name}: this test reads its options from it")
        result = subprocess.run([binary, *args], capture_output=True, text=True, timeout=30, check=False)
        texts[name] = result.stdout + result.stderr
    return texts


def unknown_options(root, texts):
    taken = {name: set(OPTION.findall(text)) for name, text in texts.items()}
    return [f"{page}: {option} ({program})" for page, program, option in named_options(root)
            if option not in taken[program]]


def make_tree(root, readme, docs=None):
    (root / "docs").mkdir()
    (root / "scripts").mkdir()
    (root / "scripts" / "screenshot").write_text("#!/bin/sh\n")
    (root / "Makefile").write_text("run: build\n\t@true\nbuild:\n\t@true\n")
    (root / "README.md").write_text(readme)
    for name, text in (docs or {}).items():
        (root / "docs" / name).write_text(text)


SOUND = "# T\n\nSee [running](docs/running.md#options), `make run`, `scripts/screenshot`.\n"
RUNNING = "# Running\n\n## Options\n\n| `--browser` | … |\n"

# Each tree: its README, its docs, the check and the line it must report (None: the tree holds).
CASES = [
    ("a sound tree", SOUND, {"running.md": RUNNING}, None),
    ("a link to no page", SOUND.replace("running.md#", "run.md#"), {"running.md": RUNNING},
     ("links", "docs/run.md#options leads nowhere")),
    ("a link to no heading", SOUND.replace("#options", "#flags"), {"running.md": RUNNING},
     ("links", "names no heading of running.md")),
    ("a make target that is not", SOUND.replace("`make run`", "`make start`"), {"running.md": RUNNING},
     ("targets", "make start")),
    ("a path not in the tree", SOUND.replace("scripts/screenshot", "scripts/picture"), {"running.md": RUNNING},
     ("paths", "scripts/picture")),
    ("an option the program does not take", SOUND, {"running.md": RUNNING.replace("--browser", "--window")},
     ("options", "--window (program)")),
    ("an option on a command line", SOUND + "\n```sh\nmake run ARGS=--quiet\n```\n", {"running.md": RUNNING},
     ("options", "--quiet (program)")),
    ("an option of the inbox node", SOUND + "`build/release/examples/inbox_node --port 1`\n", {"running.md": RUNNING},
     ("options", "--port (inbox)")),
]
FAKE_TEXTS = {"program": "  --browser   …\n", "inbox": "usage: inbox_node [--http HOST:PORT]\n"}


def faults(root, check, texts):
    return {"links": broken_links, "targets": unknown_targets, "paths": missing_paths,
            "options": lambda tree: unknown_options(tree, texts)}[check](root)


class DocsTest(unittest.TestCase):
    def test_the_tree_names_only_what_it_holds(self):
        texts = program_texts()
        for check in ("links", "targets", "paths", "options"):
            with self.subTest(check):
                self.assertEqual(faults(SOURCE_ROOT, check, texts), [])

    def test_each_fault_is_seen(self):
        for what, readme, docs, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                make_tree(root, readme, docs)
                if expected is None:
                    for check in ("links", "targets", "paths", "options"):
                        self.assertEqual(faults(root, check, FAKE_TEXTS), [], check)
                else:
                    check, line = expected
                    found = faults(root, check, FAKE_TEXTS)
                    self.assertTrue(any(line in fault for fault in found), found)


if __name__ == "__main__":
    unittest.main()
