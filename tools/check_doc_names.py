#!/usr/bin/env python3
"""Checks that a design document names only what exists.

Every path in backticks (`emu/core/cpu.cpp`) must exist, and every name in
backticks (`Cpu::Impl::runUntil`, `stopAt`) and every name called in a
diagram (`refreshLimit()`) must appear in the sources as a whole word (for
a qualified name, its last part). Usage: check_doc_names.py DOC [ROOT]
"""
import pathlib
import re
import sys

SOURCES = ("emu", "tools", "tests", "bench", "CMakeLists.txt")


def words_of(root):
    words = set()
    for top in SOURCES:
        base = root / top
        files = [base] if base.is_file() else base.rglob("*")
        for f in files:
            if f.is_file() and f.suffix in (".cpp", ".h", ".py", ".txt", ".cmake", ".S", ".sh", ""):
                try:
                    words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", f.read_text(errors="replace")))
                except OSError:
                    pass
    return words


def main():
    doc = pathlib.Path(sys.argv[1])
    root = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else doc.resolve().parent.parent
    text = doc.read_text()
    fenced = re.findall(r"```.*?```", text, flags=re.S)
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    words = words_of(root)
    missing = []
    for token in re.findall(r"`([^`\n]+)`", prose):
        if "/" in token:
            if not (root / token).exists():
                missing.append(f"path {token}")
        elif re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\.[A-Za-z_][A-Za-z0-9_]*)?", token):
            name = re.split(r"::|\.", token)[-1]
            if name not in words:
                missing.append(f"name {token}")
    for block in fenced:
        for name in re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*)\(\)", block):
            if name not in words:
                missing.append(f"name {name}() in a diagram")
    for m in missing:
        print(f"{doc}: {m} not found", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
