#!/usr/bin/env python3
"""Worst-case stack depth of a firmware image, checked against its stack.

Reads the compiler's call-graph and stack-usage output (-fcallgraph-info=su,
one .ci file per object) and computes the deepest path from the entry
function plus the deepest path of the interrupt handler, taken at the
entry's deepest point, plus the exception frame the core stacks for it.

Calls through the ROM's API table are indirect calls; each is charged the
deepest ROM operation (the ROM is built from the same sources and flags, so
its operations' frames are those of the linked copies). Functions written in
assembly have no call-graph entry: the known ones are listed below with
their (zero) stack use; any other function without an entry fails the check
rather than being guessed.

Exits 1 when the total exceeds the stack, so such a change breaks the build.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

# Exception entry without an FPU frame: 8 words, plus 4 bytes when the core
# realigns the stack to 8 bytes. The firmware executes no floating-point
# instruction, so the 26-word frame never applies.
EXCEPTION_FRAME = 32 + 4

# Assembly routines: they push nothing and call nothing.
ASSEMBLY_LEAVES = {"SysCtlDelay": 0, "abort": 0, "_start": 0, "zero_words": 0}

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")
INDIRECT = "__indirect_call"


class CallGraph:
    def __init__(self):
        self.frame = {}
        self.calls = {}
        self.unbounded = set()

    def read(self, path):
        with open(path, errors="replace") as f:
            text = f.read()
        for title, label in NODE.findall(text):
            m = FRAME.search(label)
            if not m:
                continue  # an external declaration, defined elsewhere
            size, kind = int(m.group(1)), m.group(2)
            if kind == "dynamic":
                self.unbounded.add(title)
            self.frame[title] = max(size, self.frame.get(title, 0))
            self.calls.setdefault(title, set())
        for src, dst in EDGE.findall(text):
            self.calls.setdefault(src, set()).add(dst)


def deepest(graph, func, indirect_cost, memo, stack, missing):
    """(bytes, path) of the deepest call chain starting at func."""
    if func in memo:
        return memo[func]
    if func in stack:
        raise SystemExit(f"stack budget: recursion through {func}: no static bound")
    if func == INDIRECT:
        return indirect_cost
    if func not in graph.frame:
        if func in ASSEMBLY_LEAVES:
            return ASSEMBLY_LEAVES[func], [func]
        missing.add(func)
        return 0, [func]
    if func in graph.unbounded:
        raise SystemExit(f"stack budget: {func} has a dynamic stack frame: no static bound")
    stack.add(func)
    best = (0, [])
    for callee in sorted(graph.calls.get(func, ())):
        depth = deepest(graph, callee, indirect_cost, memo, stack, missing)
        if depth[0] > best[0]:
            best = depth
    stack.discard(func)
    memo[func] = (graph.frame[func] + best[0], [func] + best[1])
    return memo[func]


# A floating-point instruction: the disassembler's VFP mnemonics.
VFP_MNEMONIC = re.compile(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{4}\s?)+\s+(v[a-z]+)", re.MULTILINE)


def floating_point_functions(image):
    """Functions of the image that execute an FPU instruction.

    The exception frame charged above is the 8-word one, which holds only
    while no FPU instruction runs; an image that uses the FPU must budget the
    26-word frame instead, so it fails here rather than passing unnoticed.
    """
    out = subprocess.run(["arm-none-eabi-objdump", "-d", image], capture_output=True, text=True, check=True).stdout
    found = set()
    function = None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            function = m.group(1)
        elif VFP_MNEMONIC.match(line):
            found.add(function)
    return found


def rom_operations(def_path):
    with open(def_path) as f:
        return re.findall(r"ROM_API\((\w+),", f.read())


def readable(name):
    """A call-graph title without its file prefix, demangled when possible."""
    prefix, sep, rest = name.rpartition(":")
    name = rest if sep and prefix.endswith((".cpp", ".c", ".S")) else name
    for tool in ("arm-none-eabi-c++filt", "c++filt"):
        try:
            out = subprocess.run([tool, name], capture_output=True, text=True, check=True).stdout.strip()
            return re.sub(r"\(anonymous namespace\)::", "", out)
        except (OSError, subprocess.CalledProcessError):
            continue
    return name


def format_path(path):
    return " > ".join(readable(p) for p in path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--callgraph-dir", action="append", required=True,
                    help="directory searched recursively for .ci files of the image's objects")
    ap.add_argument("--rom-callgraph-dir", action="append", default=[],
                    help="directory of the ROM image's .ci files (defaults to the image's)")
    ap.add_argument("--rom-api", required=True, help="the ROM's operation list (rom_api.def)")
    ap.add_argument("--image", help="the linked image, named in the report")
    ap.add_argument("--entry", default="main")
    ap.add_argument("--interrupt", action="append", default=[])
    ap.add_argument("--stack-size", type=int, required=True)
    ap.add_argument("--report", help="also write the report to this file")
    args = ap.parse_args()

    graph = CallGraph()
    for d in args.callgraph_dir:
        for path in sorted(glob.glob(os.path.join(d, "**", "*.ci"), recursive=True)):
            graph.read(path)
    rom_graph = graph
    if args.rom_callgraph_dir:
        rom_graph = CallGraph()
        for d in args.rom_callgraph_dir:
            for path in sorted(glob.glob(os.path.join(d, "**", "*.ci"), recursive=True)):
                rom_graph.read(path)

    missing = set()
    rom_best = (0, [])
    for op in rom_operations(args.rom_api):
        if op not in rom_graph.frame:
            continue
        depth = deepest(rom_graph, op, (0, ["(indirect in ROM)"]), {}, set(), missing)
        if depth[0] > rom_best[0]:
            rom_best = (depth[0], ["ROM " + depth[1][0] + " (the deepest ROM operation)"])
    indirect_cost = rom_best

    lines = []
    entry = deepest(graph, args.entry, indirect_cost, {}, set(), missing)
    total = entry[0]
    lines.append(f"   {args.entry}: {entry[0]} B  {format_path(entry[1])}")
    for isr in args.interrupt:
        depth = deepest(graph, isr, indirect_cost, {}, set(), missing)
        total += depth[0] + EXCEPTION_FRAME
        lines.append(f"   {isr}: {depth[0]} B + {EXCEPTION_FRAME} B exception frame  {format_path(depth[1])}")
    if missing:
        raise SystemExit("stack budget: no stack figure for: " + ", ".join(sorted(missing)))
    if args.image and args.interrupt:
        fpu_users = floating_point_functions(args.image)
        if fpu_users:
            raise SystemExit("stack budget: FPU instructions in " + ", ".join(sorted(fpu_users)) +
                             ": an interrupt would stack the 26-word FPU frame, which this budget does not charge")

    name = os.path.basename(args.image) if args.image else args.entry
    verdict = "within" if total <= args.stack_size else "EXCEEDS"
    head = f"-- stack budget of {name}: worst case {total} B {verdict} the {args.stack_size} B stack " \
           f"({args.stack_size - total} B spare)"
    report = "\n".join([head] + lines)
    print(report)
    if args.report:
        with open(args.report, "w") as f:
            f.write(report + "\n")
    return 0 if total <= args.stack_size else 1


if __name__ == "__main__":
    sys.exit(main())
