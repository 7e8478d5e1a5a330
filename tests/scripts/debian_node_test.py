#!/usr/bin/env python3
"""The test tools run on Debian 12's own Node.js, whatever node a machine puts first on its PATH.

A machine with a newer node of its own hides every call Debian's Node 18 lacks or breaks, and a
bare Debian 12 then fails where this one passed. `make test` runs the suite through
scripts/debian-node --run; this test checks that the `node` it sees is Debian's, and that the
launcher gives Debian's even to a PATH whose first `node` is another program.

    debian_node_test.py [<source root>]     # default: the tree holding this file
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
LAUNCHER = ROOT / "scripts" / "debian-node"


def debian_version():
    """Node's own version in the Debian package: unpacked beside the build, or installed."""
    unpacked = ROOT / "build" / "debian-node" / "version"
    if unpacked.exists():
        package = unpacked.read_text().strip()
    else:
        package = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libnode108"],
                                 capture_output=True, text=True).stdout.strip()
    if not package:
        sys.exit("FAIL: Debian's Node.js is neither installed nor unpacked: run scripts/install-deps")
    return package.split("+")[0].split("~")[0]


def node_version(command, env=None):
    done = subprocess.run(command + ["-p", "process.versions.node"], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)} did not start: {done.stderr.strip()}")
    return done.stdout.strip()


def main():
    wanted = debian_version()
    problems = []
    seen = node_version(["node"])
    if seen != wanted:
        problems.append(f"the tests' `node` is {seen}, not Debian's {wanted}: run them through "
                        "scripts/debian-node --run (as `make test` does)")
    with tempfile.TemporaryDirectory() as folder:
        other = Path(folder) / "node"
        other.write_text("#!/bin/sh\necho 0.0.0-other\n")
        other.chmod(0o755)
        env = {key: value for key, value in os.environ.items() if key != "CORVETAIL_DEBIAN_NODE"}
        env["PATH"] = f"{folder}:{env.get('PATH', '/usr/bin:/bin')}"
        for command in ([str(LAUNCHER)], [str(LAUNCHER), "--run", "node"]):
            seen = node_version(command, env)
            if seen != wanted:
                problems.append(f"{' '.join(command)} with another node first on the PATH ran {seen}, not {wanted}")
    if problems:
        print("FAIL: " + "\n".join(problems))
        return 1
    print(f"Debian's Node.js {wanted} runs the test tools")
    return 0


if __name__ == "__main__":
    sys.exit(main())
