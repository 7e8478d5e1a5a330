#!/usr/bin/env python3
"""Every unit that reads an Asio header compiles with the one set of Asio definitions the
asio_headers target gives (cmake/dependencies.cmake). A unit with another set, or none, compiles
its own inline copies of Asio's functions, the recycling allocator's aligned_new and
aligned_delete among them, beside those of the rest of the program: the linker keeps one copy of
each, so memory one copy allocates may be freed by another that allocates differently, which
only a sanitizer run shows, and only where that path is taken.

This build's compile commands give each unit's definitions, and Ninja's record of what each unit
read gives the units that read Asio. Small cases of each kind of break show that the check sees
it; then the build this test runs in must hold."""
import json
import os
import re
import shlex
import subprocess
import unittest
from pathlib import Path

# A header of the installed Asio: <asio.hpp> or one under <asio/>.
ASIO_HEADER = re.compile(r"(^|/)include/asio(\.hpp$|/)")


def asio_definitions(compile_commands):
    """Each unit's output file and the names of the ASIO_ macros its command defines."""
    units = {}
    for entry in compile_commands:
        words = shlex.split(entry["command"])
        output = words[words.index("-o") + 1]
        units[output] = {word[2:].split("=")[0] for word in words if word.startswith("-DASIO_")}
    return units


def units_reading_asio(ninja_deps):
    """The outputs whose recorded dependencies (`ninja -t deps`) include an Asio header."""
    readers, output = set(), None
    for line in ninja_deps.splitlines():
        if line and not line[0].isspace():
            output = line.split(": #deps")[0]
        elif output and ASIO_HEADER.search(line.strip()):
            readers.add(output)
    return readers


def breaches(expected, definitions, readers):
    """One line for each unit that reads Asio with other definitions than `expected`. Ninja's log
    may still hold units the build no longer has; only those with a compile command count."""
    return [f"{output}: {' '.join(sorted(definitions[output])) or 'no Asio definitions'}"
            for output in sorted(readers & definitions.keys()) if definitions[output] != expected]


def deps_of(units):
    return "".join(f"{output}: #deps {len(read)}, deps mtime 1 (VALID)\n" + "".join(f"    {path}\n" for path in read)
                   for output, read in units.items())


def command(output, *definitions):
    return {"command": " ".join(["c++", *(f"-D{name}" for name in definitions), "-c", "x.cpp", "-o", output])}


SET = ("ASIO_STANDALONE", "ASIO_SEPARATE_COMPILATION", "ASIO_DISABLE_STD_ALIGNED_ALLOC")
ASIO_READ = ["x.cpp", "/usr/include/asio/io_context.hpp", "/usr/include/asio/detail/config.hpp"]
PLAIN_READ = ["x.cpp", "/usr/include/c++/12/vector", "p2p/util/asio_impl.hpp"]

# Each case: the units' commands, what each read, and the lines the check must give.
CASES = [
    ("every unit that reads Asio has the set; one that does not has none",
     [command("a.o", *SET, "FMT_SHARED"), command("b.o")], {"a.o": ASIO_READ, "b.o": PLAIN_READ}, []),
    ("a target that reads Asio without linking asio_headers",
     [command("a.o", *SET), command("fuzz/x.o", "FMT_SHARED")], {"a.o": ASIO_READ, "fuzz/x.o": ASIO_READ},
     ["fuzz/x.o: no Asio definitions"]),
    ("a target that gives itself one more",
     [command("a.o", *SET), command("bench/y.o", *SET, "ASIO_HAS_CO_AWAIT=1")],
     {"a.o": ASIO_READ, "bench/y.o": ["/usr/include/asio.hpp"]},
     ["bench/y.o: ASIO_DISABLE_STD_ALIGNED_ALLOC ASIO_HAS_CO_AWAIT ASIO_SEPARATE_COMPILATION ASIO_STANDALONE"]),
    ("a unit the build no longer has, left in Ninja's log",
     [command("a.o", *SET)], {"a.o": ASIO_READ, "gone.o": ASIO_READ}, []),
    ("a target that misses one",
     [command("tests/z.o", "ASIO_STANDALONE", "ASIO_SEPARATE_COMPILATION")], {"tests/z.o": ASIO_READ},
     ["tests/z.o: ASIO_SEPARATE_COMPILATION ASIO_STANDALONE"]),
]


class AsioDefinitions(unittest.TestCase):
    def test_cases(self):
        for name, commands, read, lines in CASES:
            with self.subTest(name):
                self.assertEqual(breaches(set(SET), asio_definitions(commands), units_reading_asio(deps_of(read))), lines)

    def test_this_build(self):
        build = Path(os.environ.get("CORVETAIL_BUILD_DIR", ""))
        ninja = os.environ.get("CORVETAIL_NINJA", "")
        expected = set(filter(None, os.environ.get("CORVETAIL_ASIO_DEFINITIONS", "").split(":")))
        if not (build / "compile_commands.json").is_file() or not expected:
            self.fail("CORVETAIL_BUILD_DIR must name a configured build and CORVETAIL_ASIO_DEFINITIONS "
                      "asio_headers' definitions: run this test through ctest")
        if Path(ninja).name != "ninja":
            self.fail(f"the build's make program is {ninja or 'unknown'}: this check reads Ninja's dependency log")
        definitions = asio_definitions(json.loads((build / "compile_commands.json").read_text()))
        deps = subprocess.run([ninja, "-C", str(build), "-t", "deps"], capture_output=True, text=True, check=True).stdout
        readers = units_reading_asio(deps)
        self.assertTrue(readers, "no built unit read an Asio header: build first")
        self.assertEqual(breaches(expected, definitions, readers), [])


if __name__ == "__main__":
    unittest.main()
