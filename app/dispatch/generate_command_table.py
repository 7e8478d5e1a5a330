#!/usr/bin/env python3
"""Writes the command table's C++ source from app/commands/command_names.txt.

The table answers a command name's position in the list without allocating: one branch on
the name's length, then the name compared with each candidate of that length as whole
8-byte words (the last word overlaps the one before it, so every byte takes part).

usage: generate_command_table.py <command_names.txt> <output.cpp>
"""
import sys

MIN_LENGTH, MAX_LENGTH = 9, 27


def read_names(path):
    names = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            names.append(fields[1])
    if len(set(names)) != len(names):
        sys.exit("command_names.txt: a name appears twice")
    for name in names:
        if not (MIN_LENGTH <= len(name) <= MAX_LENGTH) or not name.isascii():
            sys.exit(f"command_names.txt: {name!r} is not 9 to 27 ASCII characters")
    return names


def word_offsets(length):
    offsets = list(range(0, length - 8, 8))
    return offsets + [length - 8]


def word_constant(name, offset):
    return "0x%016xULL" % int.from_bytes(name[offset:offset + 8].encode("ascii"), "little")


def comparison(name):
    terms = [f"(word(p, {o}) ^ {word_constant(name, o)})" for o in word_offsets(len(name))]
    return "(" + " | ".join(terms) + ") == 0"


def render(names):
    out = [
        "// Generated from app/commands/command_names.txt by generate_command_table.py; do not edit.",
        '#include "app/dispatch/command_table.hpp"',
        "",
        "#include <bit>",
        "#include <cstdint>",
        "#include <cstring>",
        "",
        "namespace corvetail::app {",
        "namespace {",
        "",
        'static_assert(std::endian::native == std::endian::little, "the word constants are little-endian");',
        "",
        "std::uint64_t word(const char* p, std::size_t offset) {",
        "  std::uint64_t w;",
        "  std::memcpy(&w, p + offset, sizeof w);",
        "  return w;",
        "}",
        "",
        "constexpr std::string_view kNames[] = {",
    ]
    out += [f'    "{name}",' for name in names]
    out += [
        "};",
        f"static_assert(std::size(kNames) == kCommandCount);",
        "",
        "}  // namespace",
        "",
        "std::span<const std::string_view> command_names() { return kNames; }",
        "",
        "std::optional<std::size_t> command_index(std::string_view name) {",
        "  const char* p = name.data();",
        "  switch (name.size()) {",
    ]
    for length in range(MIN_LENGTH, MAX_LENGTH + 1):
        candidates = [(i, n) for i, n in enumerate(names) if len(n) == length]
        if not candidates:
            continue
        out.append(f"    case {length}:")
        for index, name in candidates:
            out.append(f"      if ({comparison(name)}) return {index};  // {name}")
        out.append("      return std::nullopt;")
    out += [
        "    default:",
        "      return std::nullopt;",
        "  }",
        "}",
        "",
        "}  // namespace corvetail::app",
        "",
    ]
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    names = read_names(sys.argv[1])
    text = render(names)
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write(text)


if __name__ == "__main__":
    main()
