#!/usr/bin/env python3
"""Checks that a design document names only what exists in the tree.

What a document names, and how it is checked:

  `emu/core/cpu.cpp`, `emu/periph/`     a path (in backticks, or in a diagram,
                                        under a top folder of the tree): it
                                        must exist
  `slowBlock()`, `Cpu::Impl::runUntil()`
                                        a function (in backticks, or called
                                        in a diagram): the C++ sources, their
                                        comments left out, must hold `name(`;
                                        a qualified one `Class::name(`, or
                                        `name(` in a file that declares Class
  `stopAt`, `exact.until`, `Cpu::Impl::stopAt`
                                        a name: every part a word of the C++
                                        sources (comments left out) or of the
                                        CMake files; a qualified one as a
                                        function is found
  `--seconds`                           an option: a quoted "--seconds" in
                                        emu/cli

Anything else in backticks (text with spaces, numbers, `0x1000`) is not
checked. Before the document, the checker runs its rules on a sample of its
own, so a checker that stopped finding names fails instead of passing all.

Usage: check_doc_names.py DOC [ROOT]   (ROOT: the tree, default DOC/../..)
"""
import pathlib
import re
import sys
import tempfile

TOP_FOLDERS = ("bench", "chip", "cmake", "docs", "emu", "firmware", "python", "scripts", "tests", "tools")
CXX_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")
IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
QUALIFIED = rf"{IDENT}(?:::{IDENT})*"


_COMMENT_OR_LITERAL = re.compile(r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""", re.S)


def strip_comments(text):
    """C++ text without its comments (string and character literals are kept)."""
    return _COMMENT_OR_LITERAL.sub(lambda m: "" if m.group(0)[0] == "/" else m.group(0), text)


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = {}  # path -> C++ code without comments
        for top in TOP_FOLDERS:
            base = root / top
            if not base.is_dir():
                continue
            for f in sorted(base.rglob("*")):
                if f.suffix in CXX_SUFFIXES and f.is_file():
                    self.files[f] = strip_comments(f.read_text(errors="replace"))
        self.words = set()
        for code in self.files.values():
            self.words.update(re.findall(IDENT, code))
        # Names of the build (targets, tests) count as names too.
        cmake = [root / "CMakeLists.txt"]
        for top in TOP_FOLDERS:
            cmake += sorted((root / top).rglob("CMakeLists.txt")) + sorted((root / top).rglob("*.cmake"))
        for f in cmake:
            if f.is_file():
                self.words.update(re.findall(IDENT, f.read_text(errors="replace")))
        self.cli_text = "".join(
            f.read_text(errors="replace") for f in sorted((root / "emu" / "cli").glob("*")) if f.is_file()
        ) if (root / "emu" / "cli").is_dir() else ""

    def has_path(self, path):
        return (self.root / path).exists()

    def has_call(self, name):
        pattern = re.compile(rf"\b{re.escape(name)}\s*\(")
        return any(pattern.search(code) for code in self.files.values())

    def has_qualified(self, parts, call):
        """Class::member: written so, or member inside a file that declares Class."""
        member = parts[-1]
        after = r"\s*\(" if call else r"\b"
        literal = re.compile(r"\b" + r"\s*::\s*".join(map(re.escape, parts)) + after)
        declares = re.compile(rf"\b(?:class|struct)\s+(?:{IDENT}::)*{re.escape(parts[-2])}\b(?!\s*;)")
        in_file = re.compile(rf"\b{re.escape(member)}{after}")
        for code in self.files.values():
            if literal.search(code) or (declares.search(code) and in_file.search(code)):
                return True
        return False

    def has_option(self, option):
        return f'"{option}"' in self.cli_text


def names_in(text):
    """(kind, token) for everything the document names."""
    fences = re.findall(r"```.*?```", text, flags=re.S)
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    found = []
    for token in re.findall(r"`([^`\n]+)`", prose):
        token = token.strip()
        if re.fullmatch(r"--[a-z0-9][a-z0-9-]*", token):
            found.append(("option", token))
        elif "/" in token and re.fullmatch(r"[A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)*/?", token):
            found.append(("path", token))
        elif re.fullmatch(rf"{QUALIFIED}\(\)", token):
            found.append(("function", token[:-2]))
        elif re.fullmatch(rf"{QUALIFIED}(?:\.{IDENT})*", token) and not re.fullmatch(r"0x[0-9A-Fa-f]+", token):
            found.append(("name", token))
    tops = "|".join(TOP_FOLDERS)
    for block in fences:
        for path in re.findall(rf"(?<![\w/.-])((?:{tops})/[A-Za-z0-9_./-]*[A-Za-z0-9_/])", block):
            found.append(("path", path))
        for name in re.findall(rf"(?<![\w:.>])({QUALIFIED})\(", block):
            found.append(("function", name))
    return found


def missing_names(text, tree):
    missing = []
    for kind, token in names_in(text):
        if kind == "path":
            ok = tree.has_path(token)
        elif kind == "option":
            ok = tree.has_option(token)
        else:
            call = kind == "function"
            parts = token.split("::")
            if len(parts) > 1:
                member, _, rest = parts[-1].partition(".")
                ok = tree.has_qualified(parts[:-1] + [member], call and not rest)
                ok = ok and all(p in tree.words for p in rest.split(".") if p)
            elif call:
                ok = tree.has_call(token)
            else:
                ok = all(p in tree.words for p in token.split("."))
        if not ok:
            missing.append(f"{kind} {token}" + ("()" if kind == "function" else ""))
    return sorted(set(missing))


SAMPLE_SOURCE = """\
// gone() and Box::close() are named only in comments.
struct Box {
    int width = 0;
    void open();
    void inlined() { helper(); }
};
/* closeAll() too */
void Box::open() { helper(); }
static void helper() {}
const char* kOpt = "--flag";
"""

SAMPLE_DOC = """\
`emu/x/a.cpp`, `emu/x/`, `emu/x/gone.cpp`; `Box::open()`, `Box::inlined()`, `Box::close()`,
`helper()`, `gone()`, `closeAll()`; `Box::width`, `Box::depth`, `width`, `depth`, `box.width`;
`--flag`, `--gone`; `0x1000`, `some text`.
```
emu/x/a.cpp -> Box::open() -> helper(), vanished()     emu/x/nowhere.h
```
"""

SAMPLE_MISSING = [
    "function Box::close()", "function closeAll()", "function gone()", "function vanished()",
    "name Box::depth", "name box.width", "name depth", "option --gone",
    "path emu/x/gone.cpp", "path emu/x/nowhere.h",
]


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "emu" / "x").mkdir(parents=True)
        (root / "emu" / "x" / "a.cpp").write_text(SAMPLE_SOURCE)
        (root / "emu" / "cli").mkdir()
        (root / "emu" / "cli" / "options.cpp").write_text('auto o = "--flag";\n')
        got = missing_names(SAMPLE_DOC, Tree(root))
    if got != SAMPLE_MISSING:
        print("check_doc_names: self-test failed:\n  expected " + ", ".join(SAMPLE_MISSING) +
              "\n  found    " + ", ".join(got), file=sys.stderr)
        return False
    return True


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not self_test():
        return 1
    doc = pathlib.Path(argv[1])
    root = pathlib.Path(argv[2]) if len(argv) > 2 else doc.resolve().parent.parent
    text = doc.read_text()
    missing = missing_names(text, Tree(root))
    for m in missing:
        print(f"{doc}: {m} not found in the tree", file=sys.stderr)
    if not missing:
        print(f"{doc}: {len(names_in(text))} names, all found")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
