"""The programs that test code starts, read from its text.

Four readers, one per kind of file: shell scripts (every simple command, in command
substitutions and `sh -c` strings too), C++ and JavaScript (the calls that run a command --
popen, system, the exec and spawn families -- and the files' own helpers that hand a parameter
on to one of them), and Python (subprocess and os calls, and the helpers around them). A command
given as its words is read through the wrappers that run another command (`ip netns exec <ns>
<command>`, `timeout`, `env`, `xvfb-run`...), and `command -v <tool>` names a program as well.

What is known only at run time -- a variable, a built path, a template's ${...} -- is UNKNOWN,
and a word holding it names no program. The readers keep to what the code writes out; they
never guess.

    places, functions = started_programs(root)    # {program: ["tests/x.cpp:12", ...]}, shell functions
"""
import ast
import bisect
import re
from collections import defaultdict

# Stands for a part of a command known only at run time.
UNKNOWN = "\0"


def is_known(word):
    return UNKNOWN not in word


# ---- commands as their words ------------------------------------------------------------------

# Programs that run the rest of their arguments as a command of their own: their leading words,
# and how many arguments of theirs follow their options ("ip netns exec <namespace> <command>").
COMMAND_WRAPPERS = {
    ("exec",): 0, ("command",): 0, ("nohup",): 0, ("sudo",): 0, ("env",): 0, ("setsid",): 0,
    ("nice",): 0, ("xvfb-run",): 0, ("unshare",): 0, ("timeout",): 1, ("ip", "netns", "exec"): 1,
}
# The wrappers' options that take a value of their own.
WRAPPER_OPTIONS_WITH_VALUE = {"-s", "-n", "-e", "-f", "-p", "-w", "-u", "-k", "--signal", "--kill-after"}
SHELLS = {"sh", "bash", "dash"}


def programs_of_argv(argv):
    """The programs a command given as its words starts: its first word and, when that is a
    wrapper or a shell with -c, the programs of the command it runs."""
    if not argv or not is_known(argv[0]):
        return []
    if argv[0] in SHELLS and len(argv) >= 3 and argv[1] == "-c":
        return [argv[0]] + programs_of_shell(argv[2])
    for prefix, own_arguments in COMMAND_WRAPPERS.items():
        if tuple(argv[:len(prefix)]) != prefix:
            continue
        rest = list(argv[len(prefix):])
        if prefix == ("command",) and rest[:1] == ["-v"]:
            return rest[1:2]  # the code checks for a program it goes on to use
        while rest and is_known(rest[0]) and (rest[0].startswith("-") or (prefix == ("env",) and "=" in rest[0])):
            if rest.pop(0) in WRAPPER_OPTIONS_WITH_VALUE and rest:
                rest.pop(0)
        return [argv[0]] + programs_of_argv(rest[own_arguments:])
    return [argv[0]]


# ---- shell ------------------------------------------------------------------------------------

HEREDOC = re.compile(r"<<-?\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\1")
OPERATORS = ("&&", "||", ";;", "|&", ";", "&", "|", "(", ")", "\n")
# Words that stand where a command starts without being one.
LEADING_KEYWORDS = {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "}", "time", "fi", "done", "esac"}
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=")
WORD_END = " \t\n;&|()<>"


def without_heredoc_bodies(text):
    """The text with the lines of its here-documents left out: they are data."""
    kept, terminator = [], None
    for line in text.split("\n"):
        if terminator is not None:
            if line.strip() == terminator:
                terminator = None
            continue
        kept.append(line)
        found = HEREDOC.search(line)
        if found:
            terminator = found.group(2)
    return "\n".join(kept)


def matching_close(text, start, opening, closing):
    """The index of the `closing` that ends the `opening` just before `start`, across quotes."""
    depth, i = 1, start
    while i < len(text):
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c in "'\"":
            end = text.find(c, i + 1)
            i = len(text) if end < 0 else end + 1
            continue
        depth += (c == opening) - (c == closing)
        if depth == 0:
            return i
        i += 1
    return len(text)


def expansion(text, i, substitutions):
    """When an expansion ($name, ${...}, $(...), $((...)), `...`) begins at `i`, the index after
    it; a command substitution's text goes to `substitutions`. Else None."""
    if text.startswith("$(", i):
        end = matching_close(text, i + 2, "(", ")")
        if not text.startswith("$((", i):
            substitutions.append(text[i + 2:end])
        return end + 1
    if text.startswith("${", i):
        return matching_close(text, i + 2, "{", "}") + 1
    if text.startswith("$", i) and i + 1 < len(text) and (text[i + 1].isalnum() or text[i + 1] in "_@*#?$!-"):
        return i + re.match(r"\$([A-Za-z_][A-Za-z0-9_]*|.)", text[i:]).end()
    if text.startswith("`", i):
        end = text.find("`", i + 1)
        return len(text) if end < 0 else end + 1
    return None


def double_quoted(text, i, substitutions):
    """The text of the double-quoted string whose quote is just before `i`, with UNKNOWN for each
    expansion, and the index after its closing quote."""
    part, n = [], len(text)
    while i < n and text[i] != '"':
        if text[i] == "\\" and i + 1 < n:
            part.append(text[i + 1] if text[i + 1] in '"$`\\\n' else text[i:i + 2])
            i += 2
            continue
        after = expansion(text, i, substitutions)
        part.append(text[i] if after is None else UNKNOWN)
        i = i + 1 if after is None else after
    return "".join(part), i + 1


def shell_word(text, i, substitutions):
    """The word that begins at `i` (UNKNOWN where it expands something) and the index after it."""
    word, n = [], len(text)
    while i < n and text[i] not in WORD_END:
        c = text[i]
        if c == "\\":
            word.append(text[i + 1:i + 2])
            i += 2
        elif c == "'":
            end = text.find("'", i + 1)
            end = n if end < 0 else end
            word.append(text[i + 1:end])
            i = end + 1
        elif c == '"':
            quoted, i = double_quoted(text, i + 1, substitutions)
            word.append(quoted)
        else:
            after = expansion(text, i, substitutions)
            word.append(c if after is None else UNKNOWN)
            i = i + 1 if after is None else after
    joined = "".join(word)
    if ASSIGNMENT.match(joined) and joined.endswith("=") and text.startswith("(", i):
        # An array's assignment: its words are data.
        return UNKNOWN, matching_close(text, i + 1, "(", ")") + 1
    return joined, i


def shell_tokens(text):
    """The words ("word", text) and operators ("op", text) of a shell text, and the texts of its
    command substitutions. A redirection is ("op", "redirect") when the next word is its file,
    ("op", "duplicate") when it names a descriptor."""
    tokens, substitutions = [], []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t":
            i += 1
        elif text.startswith("\\\n", i):
            i += 2
        elif c == "#":
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c in "<>":
            j = i
            while j < n and text[j] in "<>":
                j += 1
            duplicate = re.match(r"&(\d+|-)", text[j:])
            tokens.append(("op", "duplicate" if duplicate else "redirect"))
            i = j + (duplicate.end() if duplicate else 0)
        else:
            operator = next((op for op in OPERATORS if text.startswith(op, i)), None)
            if operator:
                tokens.append(("op", operator))
                i += len(operator)
                continue
            word, i = shell_word(text, i, substitutions)
            # A descriptor's number right before a redirection belongs to it.
            if not (word.isdigit() and i < n and text[i] in "<>"):
                tokens.append(("word", word))
    return tokens, substitutions


def shell_commands(text):
    """The simple commands of a shell text, each as its words, and the names of its functions."""
    tokens, substitutions = shell_tokens(without_heredoc_bodies(text))
    commands, functions, words = [], set(), []
    skip_until = None  # the word that ends the head of a `for` or a `case`
    i = 0
    while i < len(tokens):
        kind, value = tokens[i]
        following = tokens[i + 1] if i + 1 < len(tokens) else ("op", "\n")
        i += 1
        if skip_until:
            skip_until = None if (kind, value) == ("word", skip_until) else skip_until
        elif kind == "op":
            if value == "redirect":
                i += 1
            elif value == "(" and len(words) == 1 and following == ("op", ")"):
                functions.add(words[0])
                words = []
                i += 1
            elif value != "duplicate":
                if words:
                    commands.append(words)
                words = []
        elif not words and value in ("for", "select", "case"):
            skip_until = "in" if value == "case" else "do"
        elif not words and (value in LEADING_KEYWORDS or ASSIGNMENT.match(value) or following == ("op", ")")):
            pass  # the last: a pattern of a `case`
        else:
            words.append(value)
    if words:
        commands.append(words)
    for inner in substitutions:
        inner_commands, inner_functions = shell_commands(inner)
        commands += inner_commands
        functions |= inner_functions
    return commands, functions


def programs_of_shell(text, functions=None):
    """The programs a shell text starts, less its own functions. `functions`, when given, receives
    the names of the functions it defines (a script that sources it may call them)."""
    commands, defined = shell_commands(text)
    found = []
    for command in commands:
        if command[0] == "trap" and len(command) > 1:
            found += programs_of_shell(command[1], functions)
        else:
            found += programs_of_argv(command)
    if functions is not None:
        functions |= defined
    return [name for name in found if name not in defined]


# ---- C++ and JavaScript -------------------------------------------------------------------------
# Both are read as tokens (kind, text, line): "str" for a string literal (a template literal's
# ${...} parts are UNKNOWN), "id" for a name, "op" for punctuation. Comments go.

CPP_TOKEN = re.compile(r"""
    (?P<space>\s+) | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delimiter>[^(\s]*)\((?P<raw_text>.*?)\)(?P=delimiter)")
  | (?P<str>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<number>\d[\w.']*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<op>::|->|\+=|==|!=|<=|>=|&&|\|\||\.\.\.|.)
""", re.VERBOSE | re.DOTALL)
JS_NAME_OR_OP = re.compile(r"\d[\w.]*|[A-Za-z_$][\w$]*|=>|\.\.\.|&&|\|\||\+=|[=!]==?|.", re.DOTALL)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0"}
# The names after which a '/' in JavaScript begins a regular expression rather than a division.
JS_REGEX_AFTER_NAMES = {"return", "typeof", "case", "in", "of", "void"}


def unescaped(body):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body, flags=re.DOTALL)


def line_numbers(text):
    """A function giving the line number of an offset in `text`."""
    starts = [0] + [m.end() for m in re.finditer("\n", text)]
    return lambda offset: bisect.bisect_right(starts, offset)


def cpp_tokens(text):
    tokens, line_of = [], line_numbers(text)
    for match in CPP_TOKEN.finditer(text):
        kind = match.lastgroup if match.lastgroup not in ("delimiter", "raw_text") else "raw"
        if kind in ("space", "comment", "char", "number"):
            continue
        if kind == "raw":
            tokens.append(("str", match.group("raw_text"), line_of(match.start())))
        elif kind == "str":
            body = match.group()[match.group().index('"') + 1:-1]
            tokens.append(("str", unescaped(body), line_of(match.start())))
        else:
            tokens.append((kind, match.group(), line_of(match.start())))
    return tokens


def js_regex_may_start(tokens):
    if not tokens:
        return True
    kind, value, _ = tokens[-1]
    return (kind == "op" and value not in (")", "]", "}")) or (kind == "id" and value in JS_REGEX_AFTER_NAMES)


def js_template(text, i):
    """The text of the template literal whose backquote is just before `i`, UNKNOWN for each
    ${...}, and the index after its closing backquote."""
    parts, n = [], len(text)
    while i < n and text[i] != "`":
        if text[i] == "\\":
            parts.append(unescaped(text[i:i + 2]))
            i += 2
        elif text.startswith("${", i):
            parts.append(UNKNOWN)
            depth, i = 1, i + 2
            while i < n and depth:
                depth += (text[i] == "{") - (text[i] == "}")
                i += 1
        else:
            parts.append(text[i])
            i += 1
    return "".join(parts), i + 1


def js_tokens(text):
    tokens, i, n, line_of = [], 0, len(text), line_numbers(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("//", i):
            i = n if text.find("\n", i) < 0 else text.find("\n", i)
        elif text.startswith("/*", i):
            i = n if text.find("*/", i) < 0 else text.find("*/", i) + 2
        elif c == "/" and js_regex_may_start(tokens):
            start, i, in_class = i, i + 1, False
            while i < n and text[i] != "\n" and (text[i] != "/" or in_class):
                if text[i] == "\\":
                    i += 1
                elif text[i] in "[]":
                    in_class = text[i] == "["
                i += 1
            i += 1
            while i < n and text[i].isalpha():
                i += 1
            tokens.append(("op", "regex", line_of(start)))
        elif c in "'\"":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            tokens.append(("str", unescaped(text[i + 1:j]), line_of(i)))
            i = j + 1
        elif c == "`":
            value, after = js_template(text, i + 1)
            tokens.append(("str", value, line_of(i)))
            i = after
        else:
            match = JS_NAME_OR_OP.match(text, i)
            kind = "id" if re.match(r"[A-Za-z_$]", match.group()) else "op"
            if not match.group()[0].isdigit():
                tokens.append((kind, match.group(), line_of(i)))
            i = match.end()
    return tokens


OPENING = {"(": ")", "[": "]", "{": "}"}


def balanced(tokens, start):
    """The index just past the bracket that closes the one at `start`."""
    depth = 0
    for i in range(start, len(tokens)):
        if tokens[i][0] != "op":
            continue
        if tokens[i][1] in OPENING:
            depth += 1
        elif tokens[i][1] in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return i + 1
    return len(tokens)


def split_arguments(tokens, open_paren):
    """The arguments (or elements) within the bracket at `open_paren`, each as its tokens."""
    end = balanced(tokens, open_paren)
    arguments, current, i = [], [], open_paren + 1
    while i < end - 1:
        if tokens[i][0] == "op" and tokens[i][1] in OPENING:
            after = balanced(tokens, i)
            current += tokens[i:after]
            i = after
            continue
        if tokens[i][:2] == ("op", ","):
            arguments.append(current)
            current = []
        else:
            current.append(tokens[i])
        i += 1
    if current:
        arguments.append(current)
    return arguments


# Calls that run a command: ("shell", index of the command line), or ("argv", index of the
# program, index where its arguments begin, how they come: "array" (one array), "rest" (the
# remaining arguments, the first repeating the program's name) or "none" (not readable here)).
CPP_RUNNERS = {
    "popen": ("shell", 0), "system": ("shell", 0),
    "execlp": ("argv", 0, 1, "rest"), "execl": ("argv", 0, 1, "rest"), "execle": ("argv", 0, 1, "rest"),
    "execvp": ("argv", 0, 1, "none"), "execv": ("argv", 0, 1, "none"), "execvpe": ("argv", 0, 1, "none"),
    "posix_spawnp": ("argv", 1, 4, "none"), "posix_spawn": ("argv", 1, 4, "none"),
}
JS_RUNNERS = {
    "execFileSync": ("argv", 0, 1, "array"), "execFile": ("argv", 0, 1, "array"),
    "spawn": ("argv", 0, 1, "array"), "spawnSync": ("argv", 0, 1, "array"),
    "execSync": ("shell", 0), "exec": ("shell", 0),
}
# A string's own characters, as a C++ call gives them on.
STRING_ACCESSORS = ("c_str", "data")
# Stands for an argument a call leaves to its default.
UNKNOWN_TOKEN = ("op", "?", 0)


class CodeFile:
    """The commands one C++ or JavaScript file runs. `runners` maps the names of the calls that
    run a command to their kind (CPP_RUNNERS, JS_RUNNERS) or to ("wrapper", calls) for a helper
    of the tree's own: `calls` are the runner calls in its body as (runner, parameter names, the
    call's arguments), which a call of the helper runs with its own arguments in place of the
    parameters."""

    KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "co_return", "co_await", "throw", "new",
                "delete", "else", "case", "sizeof", "decltype", "await", "typeof", "function", "static_assert"}
    # What may stand between a function's parameters and its body.
    QUALIFIERS = {"const", "noexcept", "override", "final", "mutable", "async", "=>", "->", "::", "<", ">", ","}

    def __init__(self, tokens, runners):
        self.tokens, self.runners = tokens, runners

    def op_at(self, i, value):
        return 0 <= i < len(self.tokens) and self.tokens[i][0] == "op" and self.tokens[i][1] == value

    def id_at(self, i):
        return self.tokens[i][1] if 0 <= i < len(self.tokens) and self.tokens[i][0] == "id" else None

    def member_before(self, i):
        return i > 0 and self.tokens[i - 1][1] in (".", "->")

    # -- the values of expressions --

    def definitions_of(self, name, before):
        """What sets `name` before token `before`, in order: ("=", tokens) gives it a value and
        ("+=", tokens) appends to it."""
        found, tokens = [], self.tokens
        for i in range(before):
            if tokens[i][:2] != ("id", name) or self.member_before(i) or self.op_at(i - 1, "::"):
                continue
            declared_type = self.op_at(i - 1, ">") or self.op_at(i - 1, "&") or self.op_at(i - 1, "*") or (
                self.id_at(i - 1) is not None and self.id_at(i - 1) not in self.KEYWORDS)
            if self.op_at(i + 1, "=") or self.op_at(i + 1, "+="):
                end = i + 2
                while end < before and not (tokens[end][0] == "op" and tokens[end][1] in (";", ",", ")", "]", "}")):
                    end = balanced(tokens, end) if tokens[end][0] == "op" and tokens[end][1] in OPENING else end + 1
                found.append((tokens[i + 1][1], tokens[i + 2:end]))
            elif declared_type and self.op_at(i + 1, ";"):
                found.append(("=", []))
            elif declared_type and (self.op_at(i + 1, "(") or self.op_at(i + 1, "{")):
                found.append(("=", tokens[i + 2:balanced(tokens, i + 1) - 1]))
        return found

    def variable(self, name, at, depth):
        if depth > 3:
            return UNKNOWN
        text = UNKNOWN
        for operator, tokens in self.definitions_of(name, at):
            value = self.value_of(tokens, at, depth + 1)
            text = value if operator == "=" else text + value
        return text

    def value_of(self, tokens, at, depth=0):
        """The text an expression comes to, UNKNOWN where it depends on the run. `at`: where it
        stands, for the variables it names."""
        parts, i = [], 0
        value_at = lambda k: tokens[k][1] if k < len(tokens) else None
        while i < len(tokens):
            kind, value = tokens[i][0], tokens[i][1]
            if kind == "str":
                parts.append(value)
                i += 1
            elif kind == "op":
                if value == "." and value_at(i + 1) in STRING_ACCESSORS and value_at(i + 2) == "(":
                    i += 4
                    continue
                if value not in ("+", "(", ")", "::"):
                    parts.append(UNKNOWN)
                i += 1
            elif value == "std" and value_at(i + 1) == "::":
                i += 2
            elif value in ("string", "string_view", "String") and value_at(i + 1) == "(":
                end = i + 1 + balanced(tokens[i + 1:], 0)
                parts.append(self.value_of(tokens[i + 2:end - 1], at, depth))
                i = end
            elif (value, value_at(i + 1), value_at(i + 2)) == ("process", ".", "execPath"):
                parts.append("node")
                i += 3
            else:
                # A name alone is a variable; a call, a member or an element is known only when
                # the code runs (a variable's own characters aside).
                j = i + 1
                while value_at(j) in ("(", "[", ".", "->") and value_at(j + 1) not in STRING_ACCESSORS:
                    j = j + balanced(tokens[j:], 0) if value_at(j) in "([" else j + 2
                alone = j == i + 1 and not value.isupper() and (i == 0 or value_at(i - 1) not in (".", "->"))
                parts.append(self.variable(value, at, depth) if alone else UNKNOWN)
                i = j
        return re.sub(UNKNOWN + "+", UNKNOWN, "".join(parts))

    def array_values(self, tokens, at):
        """The words of an array literal; one unknown word for anything else."""
        while tokens and tokens[0][:2] == ("op", "(") and balanced(tokens, 0) == len(tokens):
            tokens = tokens[1:-1]
        if not tokens or tokens[0][:2] != ("op", "["):
            return [UNKNOWN]
        return [UNKNOWN if element[0][1] == "..." else self.value_of(element, at)
                for element in split_arguments(tokens, 0) if element]

    # -- the calls --

    def body_after(self, close):
        """The index of the '{' of a function's body when the ')' just before `close` ends the
        function's parameters; None for a call."""
        i = close
        while i < len(self.tokens) and (self.tokens[i][1] in self.QUALIFIERS or self.tokens[i][0] == "id"):
            i += 1
        return i if self.op_at(i, "{") else None

    def runner_calls(self):
        """(name, index of its '(') of every call of a runner here."""
        for i, (kind, value, _) in enumerate(self.tokens):
            if kind != "id" or value not in self.runners or not self.op_at(i + 1, "("):
                continue
            if self.member_before(i) or self.id_at(i - 1) == "function":
                continue
            if self.body_after(balanced(self.tokens, i + 1)) is None:
                yield value, i + 1

    def commands(self):
        """(line, programs) of every runner call here."""
        for name, open_paren in self.runner_calls():
            line = self.tokens[open_paren][2]
            for programs in self.programs_of_call(name, split_arguments(self.tokens, open_paren), open_paren):
                yield line, programs

    def programs_of_call(self, name, arguments, at, depth=0):
        """The programs of one call of the runner `name` with these arguments, one list a command."""
        kind = self.runners[name]
        if kind[0] == "wrapper":
            if depth > 3:
                return []
            found = []
            for inner, parameters, inner_arguments in kind[1]:
                given = {name: arguments[k] if k < len(arguments) else [UNKNOWN_TOKEN]
                         for k, name in enumerate(parameters)}
                substituted = [self.substitute(argument, given) for argument in inner_arguments]
                found += self.programs_of_call(inner, substituted, at, depth + 1)
            return found
        value = lambda k: self.value_of(arguments[k], at) if k < len(arguments) else UNKNOWN
        if kind[0] == "shell":
            return [programs_of_shell(value(kind[1]))]
        _, program, first, style = kind
        words = [value(program)]
        if style == "array" and first < len(arguments):
            words += self.array_values(arguments[first], at)
        elif style == "rest":
            words += [value(k) for k in range(first + 1, len(arguments))]
        return [programs_of_argv(words)]

    @staticmethod
    def substitute(tokens, given):
        """`tokens` with each parameter named in `given` replaced by the argument given for it."""
        out = []
        for k, token in enumerate(tokens):
            member = k > 0 and tokens[k - 1][1] in (".", "->")
            if token[0] == "id" and not member and token[1] in given:
                out += [("op", "(", 0)] + given[token[1]] + [("op", ")", 0)]
            else:
                out.append(token)
        return out

    def function_heads(self):
        """(name, index of the '(' of its parameters) of each function or lambda defined here:
        `name(...) {`, `function name(...) {`, `name = [...](...) {`, `name = (...) => {`."""
        tokens = self.tokens
        for i, (kind, value, _) in enumerate(tokens):
            if kind != "id" or value in self.KEYWORDS:
                continue
            start = i + 1
            if self.op_at(start, "=") and self.op_at(start + 1, "["):
                start = balanced(tokens, start + 1)
            elif self.op_at(start, "=") and (self.op_at(start + 1, "(") or self.id_at(start + 1) == "async"):
                start += 1 if self.op_at(start + 1, "(") else 2
            if self.op_at(start, "(") and self.body_after(balanced(tokens, start)) is not None:
                yield value, start

    def parameter_names(self, start):
        names = []
        for parameter in split_arguments(self.tokens, start):
            words = [t[1] for t in parameter]
            declared = parameter[:words.index("=")] if "=" in words else parameter
            names.append(next((t[1] for t in reversed(declared) if t[0] == "id"), None))
        return names

    def wrappers(self):
        """The helpers defined here that hand a parameter on to a runner, as entries of `runners`."""
        found = {}
        for name, start in self.function_heads():
            parameters = self.parameter_names(start)
            body = self.body_after(balanced(self.tokens, start))
            inner = CodeFile(self.tokens[body:balanced(self.tokens, body)], self.runners)
            calls = []
            for runner, open_paren in inner.runner_calls():
                arguments = split_arguments(inner.tokens, open_paren)
                if any(t[0] == "id" and t[1] in parameters for argument in arguments for t in argument):
                    calls.append((runner, parameters, arguments))
            if calls:
                found[name] = ("wrapper", calls)
        return found


# ---- Python ---------------------------------------------------------------------------------------

# Calls by (module, name): ("argv" or "shell", index of the command).
PYTHON_RUNNERS = {("subprocess", name): ("argv", 0) for name in ("run", "Popen", "call", "check_call", "check_output")}
PYTHON_RUNNERS.update({("os", "system"): ("shell", 0), ("os", "popen"): ("shell", 0)})


class PythonFile:
    """The commands one Python file runs through subprocess and os, directly or through its own
    functions that hand a parameter on as the command (those are keyed ("", name))."""

    def __init__(self, text, name):
        self.tree = ast.parse(text, name)
        self.parents = {child: node for node in ast.walk(self.tree) for child in ast.iter_child_nodes(node)}
        self.runners = dict(PYTHON_RUNNERS)
        for _ in range(3):  # helpers of helpers
            self.runners.update(self.wrappers())

    @staticmethod
    def callee(call):
        function = call.func
        if isinstance(function, ast.Attribute) and isinstance(function.value, ast.Name):
            return function.value.id, function.attr
        return ("", function.id) if isinstance(function, ast.Name) else None

    def runner_calls(self, within):
        for node in ast.walk(within):
            if isinstance(node, ast.Call) and self.callee(node) in self.runners:
                index = self.runners[self.callee(node)][1]
                if index < len(node.args):
                    yield node, node.args[index]

    def wrappers(self):
        found = {}
        for function in ast.walk(self.tree):
            if isinstance(function, ast.FunctionDef):
                parameters = [a.arg for a in function.args.args]
                for call, command in self.runner_calls(function):
                    if isinstance(command, ast.Name) and command.id in parameters:
                        found[("", function.name)] = (self.runners[self.callee(call)][0], parameters.index(command.id))
        return found

    def assigned(self, name, call):
        """The value last given to `name` before `call`, in the function holding it (or the module)."""
        scope = self.parents.get(call)
        while scope is not None and not isinstance(scope, (ast.FunctionDef, ast.Module)):
            scope = self.parents.get(scope)
        assignments = [node for node in ast.walk(scope) if isinstance(node, ast.Assign) and node.lineno < call.lineno
                       and any(isinstance(t, ast.Name) and t.id == name for t in node.targets)]
        return max(assignments, key=lambda node: node.lineno).value if assignments else None

    def text(self, node, call):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            return node.value
        if isinstance(node, ast.JoinedStr):
            return "".join(v.value if isinstance(v, ast.Constant) else UNKNOWN for v in node.values)
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id == "sys" \
                and node.attr == "executable":
            return "python3"
        if isinstance(node, ast.Name):
            value = self.assigned(node.id, call)
            return self.text(value, call) if value is not None else UNKNOWN
        return UNKNOWN

    def words(self, node, call):
        if isinstance(node, (ast.List, ast.Tuple)):
            return [UNKNOWN if isinstance(e, ast.Starred) else self.text(e, call) for e in node.elts]
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            return self.words(node.left, call) + self.words(node.right, call)
        if isinstance(node, ast.Name):
            value = self.assigned(node.id, call)
            return self.words(value, call) if value is not None else [UNKNOWN]
        return [self.text(node, call)]

    def commands(self):
        """(line, programs) of every runner call here."""
        for call, command in self.runner_calls(self.tree):
            shell = self.runners[self.callee(call)][0] == "shell" or any(
                k.arg == "shell" and isinstance(k.value, ast.Constant) and k.value.value for k in call.keywords)
            words = self.words(command, call)
            yield call.lineno, programs_of_shell(words[0]) if shell and len(words) == 1 else programs_of_argv(words)


# ---- the tree --------------------------------------------------------------------------------------

def test_files(root):
    for path in sorted((root / "tests").rglob("*")):
        if path.is_file() and "node_modules" not in path.parts:
            yield path


def is_shell_script(path, text):
    return path.suffix == ".sh" or re.match(r"#!\s*/(usr/)?bin/(env\s+)?(ba|da)?sh\b", text) is not None


def started_programs(root):
    """Every program named in the test code under `root`/tests, with the places that start it,
    and the names of the shell scripts' functions (a script may call those of one it sources)."""
    places, functions = defaultdict(list), set()
    code = {"cpp": [], "js": []}
    for path in test_files(root):
        text = path.read_text(errors="replace")
        where = str(path.relative_to(root))
        if path.suffix in (".cpp", ".hpp", ".h"):
            code["cpp"].append((where, cpp_tokens(text)))
        elif path.suffix in (".mjs", ".js", ".cjs"):
            code["js"].append((where, js_tokens(text)))
        elif path.suffix == ".py":
            for line, programs in PythonFile(text, where).commands():
                for program in programs:
                    places[program].append(f"{where}:{line}")
        elif is_shell_script(path, text):
            for program in programs_of_shell(text, functions):
                places[program].append(where)
    for language, base in (("cpp", CPP_RUNNERS), ("js", JS_RUNNERS)):
        runners = dict(base)
        files = [(where, tokens, {t[1] for t in tokens if t[0] == "id"}) for where, tokens in code[language]]
        for _ in range(3):  # helpers of helpers, across the files (a header's serve many)
            for _, tokens, names in files:
                if not names.isdisjoint(runners):
                    runners.update(CodeFile(tokens, runners).wrappers())
        for where, tokens, names in files:
            if names.isdisjoint(runners):
                continue
            for line, programs in CodeFile(tokens, runners).commands():
                for program in programs:
                    places[program].append(f"{where}:{line}")
    return places, functions
