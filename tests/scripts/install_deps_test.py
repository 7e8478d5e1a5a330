#!/usr/bin/env python3
"""Every program the tests start is one that scripts/install-deps installs on a bare Debian 12.

A test that starts a program the machine happened to have (curl, say) passes on every machine
that has it and fails on the first one set up by the two commands alone. This test reads what the
test code starts (started_programs.py), resolves each program as the shell would (`command -v`),
finds the Debian package that holds it (`dpkg -S`), and accepts it when install-deps installs that
package: one of its list, a dependency of one (what apt pulls in with it), or a package of
Debian's essential or required set, which every Debian has. A program not installed here fails
the test too.

Passed over: shell builtins and keywords, the scripts' own functions, the programs the build
makes, and every name known only at run time (variables, built paths).

    install_deps_test.py [<source root>]     # default: the tree holding this file
"""
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

from started_programs import is_known, started_programs

# A name a command can be started by: a path from the root, or a bare name.
PROGRAM_NAME = re.compile(r"^(/\S+|[A-Za-z0-9_][A-Za-z0-9_.+-]*)$")


# ---- what install-deps installs ---------------------------------------------------------------

def listed_packages(script):
    """The packages install-deps installs to build, run and test: its `packages` list and what it
    adds to it outside the branches of its options (--fuzz, --bench)."""
    text = re.sub(r"#[^\n]*", "", script.read_text())
    options = [(m.start(), m.end()) for m in re.finditer(r"\bcase\b.*?\besac\b", text, re.DOTALL)]
    packages = set()
    for match in re.finditer(r"\bpackages\+?=\(([^)]*)\)", text):
        if not any(start <= match.start() < end for start, end in options):
            packages |= {word for word in match.group(1).split() if "$" not in word}
    return packages


def dependency_names(field):
    """A Depends field as its groups of alternatives, each a list of package names."""
    return [[re.sub(r"[\s(:].*", "", alternative.strip()) for alternative in group.split("|")]
            for group in field.split(",") if group.strip()]


class Packages:
    """The Debian packages installed here, from dpkg's database."""

    def __init__(self):
        fields = "${Package}\t${db:Status-Status}\t${Essential}\t${Priority}\t${Pre-Depends}, ${Depends}\t${Provides}\n"
        listing = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True, check=True).stdout
        self.depends, self.providers, self.base = {}, defaultdict(set), set()
        for line in listing.splitlines():
            name, status, essential, priority, depends, provides = line.split("\t")
            if status != "installed":
                continue
            self.depends[name] = dependency_names(depends)
            for virtual in dependency_names(provides):
                self.providers[virtual[0]].add(name)
            if essential == "yes" or priority == "required":
                self.base.add(name)

    def installed_as(self, name):
        """The installed packages that answer to `name`: itself, or those that provide it."""
        return {name} if name in self.depends else self.providers.get(name, set())

    def closure(self, roots):
        """`roots` and everything installing them pulls in: for each group of alternatives, the
        first one installed here."""
        seen, pending = set(), [installed for root in roots for installed in self.installed_as(root)]
        while pending:
            name = pending.pop()
            if name in seen:
                continue
            seen.add(name)
            for group in self.depends.get(name, []):
                pending += next((list(found) for found in map(self.installed_as, group) if found), [])
        return seen


def owners(paths):
    """The packages dpkg knows as owners of each of `paths`."""
    answer = subprocess.run(["dpkg-query", "-S"] + sorted(set(paths)), capture_output=True, text=True).stdout
    found = defaultdict(set)
    for line in answer.splitlines():
        if line.startswith("diversion by") or ": " not in line:
            continue
        names, path = line.split(": ", 1)
        for name in names.split(", "):
            found[path.strip()].add(name.split(":")[0])
    return found


def spellings(path):
    """The names dpkg may know a program's file by: the path, each link it goes through, the
    file at the end, and each of those with and without the /usr of a merged /usr."""
    names, current = [path], path
    for _ in range(10):
        if not os.path.islink(current):
            break
        current = os.path.normpath(os.path.join(os.path.dirname(current), os.readlink(current)))
        names.append(current)
    names.append(os.path.realpath(path))
    twins = [re.sub(r"^/usr/", "/", name) if name.startswith("/usr/") else "/usr" + name for name in names]
    return names + twins


DEBIAN_FOLDERS = ("/usr/bin", "/usr/sbin", "/bin", "/sbin")


def check(programs, installed):
    """(program, what is wrong) of each program not found here or that comes with a package
    install-deps does not install."""
    found = {}
    for program in programs:
        located = program if program.startswith("/") else shutil.which(program)
        candidates = [located] if located and os.path.exists(located) else []
        # A program found first outside Debian's folders (a version manager's copy, say) is
        # Debian's own on a machine set up by the two commands.
        candidates += [os.path.join(folder, os.path.basename(program)) for folder in DEBIAN_FOLDERS]
        found[program] = (located, [c for c in candidates if os.path.exists(c)])
    owned = owners([spelling for _, candidates in found.values() for c in candidates for spelling in spellings(c)])
    problems = []
    for program, (located, candidates) in sorted(found.items()):
        if not located or not os.path.exists(located):
            problems.append((program, "not found on this machine"))
            continue
        holders = next((set().union(*(owned[s] for s in spellings(c))) for c in candidates
                        if any(owned[s] for s in spellings(c))), set())
        if not holders:
            problems.append((program, f"{located} belongs to no Debian package"))
        elif not holders & installed:
            problems.append((program, f"{located} comes with the Debian package {', '.join(sorted(holders))}, "
                                      "which scripts/install-deps does not install"))
    return problems


def shell_builtins():
    listed = subprocess.run(["bash", "-c", "compgen -b; compgen -k"], capture_output=True, text=True, check=True)
    return set(listed.stdout.split())


def built_programs(root):
    """The programs the build makes, named by their CMake targets."""
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if name not in ("build", "node_modules", ".git")]
        if "CMakeLists.txt" in files:
            text = Path(folder, "CMakeLists.txt").read_text()
            names |= set(re.findall(r"add_executable\(\s*([A-Za-z0-9_.+-]+)", text))
    return names


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    if not shutil.which("dpkg-query"):
        print("this test reads dpkg's database of installed packages: it runs on Debian only")
        return 1
    places, functions = started_programs(root)
    passed_over = shell_builtins() | functions | built_programs(root)
    programs = {name: where for name, where in places.items()
                if is_known(name) and PROGRAM_NAME.match(name) and name not in passed_over}
    packages = Packages()
    installed = packages.closure(listed_packages(root / "scripts" / "install-deps") | packages.base)
    problems = check(programs, installed)
    for program, problem in problems:
        where = programs[program]
        print(f"{program}: {problem} (started in {', '.join(where[:3])}{' and more' if len(where) > 3 else ''})")
    if problems:
        print(f"{len(problems)} of the {len(programs)} programs the tests start would be missing on a machine set up "
              "by scripts/install-deps: add their packages to its list")
        return 1
    print(f"the {len(programs)} programs the tests start all come with scripts/install-deps: "
          f"{', '.join(sorted(programs))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
