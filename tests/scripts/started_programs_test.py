#!/usr/bin/env python3
"""The reader of the test code (started_programs.py) finds the programs of each form the tests
use to start one, and nothing in what is data: here-documents, case patterns, array values,
regular expressions, the scripts' own functions."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from started_programs import is_known, started_programs  # noqa: E402

CASES = [
    ("a C++ helper around popen, a command line built by concatenation", "x_test.cpp", r'''
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  return read(pipe);
}
TEST(X, Y) { EXPECT_EQ(run_command("sha256sum '" + path.string() + "' | cut -c1-64"), cid); }
''', {"sha256sum", "cut"}),
    ("a C++ command line gathered in a variable, and a literal beside a macro", "y_test.cpp", r'''
void fetch_all() {
  std::string commands;
  for (int i = 0; i < 4; ++i) commands += "curl -s '" + url(i) + "' & ";
  std::system(("ulimit -n 4096; " + commands + "wait").c_str());
  std::system("node " CORVETAIL_TEST_DATA "/reference.mjs 2>&1");
}
''', {"ulimit", "curl", "wait", "node"}),
    ("C++ exec and spawn calls", "z_test.cpp", r'''
void start() {
  ::execlp("python3", "python3", script.c_str(), nullptr);
  ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  ::execv(program.c_str(), argv.data());
}
''', {"python3", "node"}),
    ("a JavaScript helper, and a command run in a namespace", "a_test.mjs", r'''
import { execFileSync, spawn } from 'node:child_process';
function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8' });
}
const name = /^\/ipc\/(.+)'$/.exec(path)?.[1];
run('ip', ['netns', 'exec', NAMESPACE, 'tc', 'qdisc', 'add', 'dev', 'lan1', ...bucket]);
spawn(process.execPath, [script], { stdio: 'inherit' });
execFileSync('sh', ['-c', `command -v ${tool}`]);
''', {"ip", "tc", "node", "sh"}),
    ("Python: a helper, a command kept in a variable, a shell line", "b_test.py", r'''
import subprocess
def run(args, what):
    return subprocess.run(args, capture_output=True)
def start(namespace, path):
    run(["ffmpeg", "-y", "-i", path], "the video")
    args = ["ip", "netns", "exec", namespace, "node", path]
    subprocess.Popen(args + ["--port", "0"])
    subprocess.run(f"jq . {path} | wc -l", shell=True)
''', {"ffmpeg", "ip", "node", "jq", "wc"}),
    ("a shell script", "c.sh", r'''#!/usr/bin/env bash
. "$(dirname "$0")/lib.sh"
check() { grep -q x "$1"; }
for x in a b; do check "$x"; done
case "${1:-}" in --fuzz) echo fuzz ;; esac
cat >"$work/x.nft" <<NFT
table inet corvetail { chain forward { } }
NFT
LEVEL=1 ip netns exec "$ns" nft -f "$work/x.nft" 2>/dev/null || fail "no nft"
nodes+=(--node "$node")
here="$(cd "$(dirname "$0")" && pwd)"
"$program" --browser &
timeout 5 socat -u - UDP-DATAGRAM:10.77.0.1:47320 </dev/null
trap 'rm -rf "$work"' EXIT
''', {".", "dirname", "grep", "echo", "cat", "ip", "nft", "fail", "cd", "pwd", "timeout", "socat", "rm"}),
]


class StartedProgramsTest(unittest.TestCase):
    def test_each_form_names_its_programs(self):
        for what, name, text, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                (Path(root) / "tests").mkdir()
                (Path(root) / "tests" / name).write_text(text)
                places, _ = started_programs(Path(root))
                self.assertEqual({program for program in places if is_known(program)}, expected)


if __name__ == "__main__":
    unittest.main()
