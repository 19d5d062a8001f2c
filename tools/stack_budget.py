#!/usr/bin/env python3
"""Worst-case stack depth of a firmware image, checked against its stack.

Reads the compiler's call-graph and stack-usage output (-fcallgraph-info=su,
one .ci file per object) and computes the deepest path from the entry
function plus the deepest path of the interrupt handler, taken at the
entry's deepest point, plus the exception frame the core stacks for it.

Calls through the ROM's API table are indirect calls. The image's code is
disassembled to see which ROM operation each one reaches: the call form
loads the ROM base, then a family table from the API table, then a slot, and
calls through the register. A function whose every indirect call resolves
so is charged its deepest ROM operation; one with any call that does not
resolve is charged the deepest ROM operation of all. (The ROM is built from
the same sources and flags, so its operations' frames are those of the
linked copies.) Functions written in assembly have no call-graph entry: the
known ones are listed below with their (zero) stack use; any other function
without an entry fails the check rather than being guessed.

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


def assembler_name(title):
    """A call-graph title without the file prefix of a local function."""
    prefix, sep, rest = title.rpartition(":")
    return rest if sep and prefix.endswith((".cpp", ".c", ".S")) else title


def deepest(graph, func, indirect_cost, memo, stack, missing, caller=None):
    """(bytes, path) of the deepest call chain starting at func; an indirect
    call costs indirect_cost(caller)."""
    if func == INDIRECT:
        return indirect_cost(caller)
    if func in memo:
        return memo[func]
    if func in stack:
        raise SystemExit(f"stack budget: recursion through {func}: no static bound")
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
        depth = deepest(graph, callee, indirect_cost, memo, stack, missing, func)
        if depth[0] > best[0]:
            best = depth
    stack.discard(func)
    memo[func] = (graph.frame[func] + best[0], [func] + best[1])
    return memo[func]


# A floating-point instruction: the disassembler's VFP mnemonics.
VFP_MNEMONIC = re.compile(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{4}\s?)+\s+(v[a-z]+)", re.MULTILINE)


def disassemble(image):
    return subprocess.run(["arm-none-eabi-objdump", "-d", image], capture_output=True, text=True,
                          check=True).stdout


def floating_point_functions(disassembly):
    """Functions of the image that execute an FPU instruction.

    The exception frame charged above is the 8-word one, which holds only
    while no FPU instruction runs; an image that uses the FPU must budget the
    26-word frame instead, so it fails here rather than passing unnoticed.
    """
    found = set()
    function = None
    for line in disassembly.splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            function = m.group(1)
        elif VFP_MNEMONIC.match(line):
            found.add(function)
    return found


def argument_save_areas(disassembly):
    """{function: bytes} of the argument registers a variadic function pushes
    as its first instruction (push {r0, r1, r2, r3}): the compiler's stack
    figure leaves that area out, so it is added here."""
    found = {}
    function, first = None, False
    for line in disassembly.splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            function, first = m.group(1), True
            continue
        m = INSN.match(line)
        if m and first:
            first = False
            regs = re.findall(r"r\d+|lr|pc|sl|fp|ip", m.group(3))
            if m.group(2).startswith("push") and regs and all(r in ("r0", "r1", "r2", "r3") for r in regs):
                found[function] = 4 * len(regs)
    return found


def symbol_values(image, types="tTwWbBaAdD"):
    """{symbol: value} of the image's symbols of the given nm types."""
    out = subprocess.run(["arm-none-eabi-nm", image], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in types:
            found[parts[2]] = int(parts[0], 16)
    return found


def symbol_addresses(image):
    """{symbol: address} of the image's functions, Thumb bit cleared."""
    return {name: value & ~1 for name, value in symbol_values(image, "tTwW").items()}


def adopt_folded_functions(graph, addresses):
    """A function that the compiler folded into an identical one (identical
    code folding) keeps its call-graph node but loses its stack figure; its
    symbol is an alias at the other's address. It gets that function's
    figure and calls."""
    by_address = {}
    for title in graph.frame:
        addr = addresses.get(assembler_name(title))
        if addr is not None:
            by_address.setdefault(addr, title)
    callees = {callee for targets in graph.calls.values() for callee in targets}
    for title in callees - set(graph.frame):
        twin = by_address.get(addresses.get(assembler_name(title), -1))
        if twin is not None:
            graph.frame[title] = graph.frame[twin]
            graph.calls[title] = graph.calls.get(twin, set())


def rom_slots(def_path):
    """{(family, slot): operation} from the ROM's operation list."""
    with open(def_path) as f:
        text = f.read()
    numbers = {m.group(1): int(m.group(2)) for m in re.finditer(r"#define ROM_FAMILY_(\w+) (\d+)", text)}
    slots = {}
    for family, body in re.findall(r"#define ROM_(\w+)_API\(ROM_API\)((?:.*\\\n)*.*)", text):
        for slot, op in enumerate(re.findall(r"ROM_API\((\w+),", body)):
            slots[(numbers[family], slot)] = op
    return slots


def rom_addresses(def_path):
    """(ROM base, API table address) from the chip's memory map, hw_memmap.h
    beside the ROM's operation list."""
    path = os.path.join(os.path.dirname(def_path), "hw_memmap.h")
    with open(path) as f:
        text = f.read()
    values = {m.group(1): int(m.group(2), 16)
              for m in re.finditer(r"inline constexpr uint32_t (\w+) = 0x([0-9A-Fa-f]+)u;", text)}
    missing = [name for name in ("ROM_BASE", "ROM_APITABLE") if name not in values]
    if missing:
        raise SystemExit(f"stack budget: {path} does not declare " + ", ".join(missing))
    return values["ROM_BASE"], values["ROM_APITABLE"]


INSN = re.compile(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4}\s?)+\s+([a-z][\w.]*)\s*(.*)$")
REG = r"(r\d+|sl|fp|ip)"


class RomCallResolver:
    """Which ROM operations each function of the image calls.

    A forward data-flow pass over each function's control flow tracks which
    registers hold the API table base, a family table or a ROM operation's
    address; where paths meet with different values, the value is unknown.
    A call through a register whose value is not a ROM operation on every
    path leaves the function unresolved (charged the deepest operation), as
    does any jump table, whose targets the pass does not follow.
    """

    def __init__(self, disassembly, slots, rom_base, api_table):
        self.slots = slots
        self.rom_base = rom_base
        self.api_table = api_table
        self.calls = {}  # function -> set of operations, or None if a call did not resolve
        function, insns = None, []
        for line in disassembly.splitlines():
            header = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
            if header:
                self._resolve(function, insns)
                function, insns = header.group(1), []
                continue
            m = INSN.match(line)
            if m and function:
                insns.append((int(m.group(1), 16), m.group(2), m.group(3).split(";")[0].split("@")[0].strip()))
        self._resolve(function, insns)

    def _resolve(self, function, insns):
        if not function or not insns:
            return
        if any(op.startswith(("tbb", "tbh")) for _, op, _ in insns):
            self.calls[function] = None
            return
        states = self._states(insns)
        resolved = set()
        for i, (_, op, args) in enumerate(insns):
            if op in ("blx", "bx") and re.match(REG + r"$", args) and args != "lr":
                value = states.get(i, {}).get(args)
                if not value or value[0] != "op":
                    self.calls[function] = None
                    return
                resolved.add(value[1])
        if resolved:
            self.calls[function] = resolved

    def _states(self, insns):
        """Register values before each reachable instruction, to a fixpoint."""
        index = {addr: i for i, (addr, _, _) in enumerate(insns)}
        conditional = self._conditional(insns)
        states = {0: {}}
        work = [0]
        while work:
            i = work.pop()
            out = self._transfer(insns[i], states[i], i in conditional)
            for j in self._successors(insns, index, i):
                merged = out if j not in states else {r: v for r, v in states[j].items() if out.get(r) == v}
                if j not in states or merged != states[j]:
                    states[j] = merged
                    work.append(j)
        return states

    @staticmethod
    def _conditional(insns):
        """Indices of the instructions inside IT blocks."""
        inside = set()
        for i, (_, op, _) in enumerate(insns):
            if re.match(r"^it[te]{0,3}$", op):
                inside.update(range(i + 1, i + len(op) - 1))
        return inside

    @staticmethod
    def _successors(insns, index, i):
        _, op, args = insns[i]
        branch = re.match(r"^(b|cbn?z)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?(\.[nw])?$", op)
        if branch:
            target = re.search(r"\b([0-9a-f]+)\s*(<|$)", args)
            t = index.get(int(target.group(1), 16)) if target else None
            conditional = op.startswith("cb") or branch.group(2) is not None
            succ = [t] if t is not None else []  # a branch out of the function is a tail call
            return succ + ([i + 1] if conditional and i + 1 < len(insns) else [])
        if op == "bx" or (op.startswith(("pop", "ldm")) and "pc" in args):
            return []
        return [i + 1] if i + 1 < len(insns) else []

    def _transfer(self, insn, state, conditional):
        _, op, args = insn
        out = dict(state)
        if op.startswith("bl"):
            for reg in ("r0", "r1", "r2", "r3", "ip", "lr"):
                out.pop(reg, None)
            return out
        if op.startswith(("str", "push", "cmp", "cmn", "tst", "teq", "b", "it", "cb", "dsb", "isb", "nop", "msr",
                          "cps")):
            return out
        if op.startswith(("pop", "ldm")):
            for reg in re.findall(REG, args.split("{", 1)[-1]):
                out.pop(reg, None)
            return out
        m = re.match(REG, args)
        if not m:
            return out
        value = None if conditional else self._value(op, args, state)
        if value:
            out[m.group(1)] = value
        else:
            out.pop(m.group(1), None)
        return out

    def _value(self, op, args, state):
        """What the instruction puts into its destination, if it is part of
        a ROM call: ("base",), ("family", n) or ("op", name)."""
        if re.match(r"^movs?(\.w)?$", op):
            m = re.match(REG + r", #(\d+)$", args)
            return ("base",) if m and int(m.group(2)) == self.rom_base else None
        m = re.match(r"^ldr(\.w)?$", op) and re.match(REG + r", \[" + REG + r"(?:, #(\d+))?\]$", args)
        if not m:
            return None
        source, offset = state.get(m.group(2)), int(m.group(3) or 0)
        if source == ("base",) and offset >= self.api_table - self.rom_base:
            return ("family", (offset - (self.api_table - self.rom_base)) // 4)
        if source and source[0] == "family" and (source[1], offset // 4) in self.slots:
            return ("op", self.slots[(source[1], offset // 4)])
        return None


def readable(name):
    """A call-graph title without its file prefix, demangled when possible."""
    name = assembler_name(name)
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
    ap.add_argument("--stack-size", type=int,
                    help="the stack's size in bytes (default: the image's __STACK_TOP - __STACK_BOTTOM)")
    ap.add_argument("--report", help="also write the report to this file")
    args = ap.parse_args()

    if args.stack_size is None:
        if not args.image:
            raise SystemExit("stack budget: give --stack-size or --image")
        bounds = symbol_values(args.image)
        if "__STACK_TOP" not in bounds or "__STACK_BOTTOM" not in bounds:
            raise SystemExit(f"stack budget: {args.image} has no __STACK_TOP and __STACK_BOTTOM")
        args.stack_size = bounds["__STACK_TOP"] - bounds["__STACK_BOTTOM"]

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
    rom_depth = {}
    slots = rom_slots(args.rom_api)
    for op in slots.values():
        if op in rom_graph.frame:
            rom_depth[op] = deepest(rom_graph, op, lambda _: (0, ["(indirect in ROM)"]), {}, set(), missing)[0]
    deepest_op = max(rom_depth, key=rom_depth.get)
    disassembly = disassemble(args.image) if args.image else None
    resolver = RomCallResolver(disassembly, slots, *rom_addresses(args.rom_api)) if disassembly else None
    if args.image:
        adopt_folded_functions(graph, symbol_addresses(args.image))
    if disassembly:
        saves = argument_save_areas(disassembly)
        for title in graph.frame:
            graph.frame[title] += saves.get(assembler_name(title), 0)

    def indirect_cost(caller):
        ops = resolver.calls.get(assembler_name(caller or "")) if resolver else None
        if not ops:
            return rom_depth[deepest_op], ["ROM " + deepest_op + " (deepest ROM operation: call not resolved)"]
        op = max(ops, key=lambda o: rom_depth.get(o, rom_depth[deepest_op]))
        return rom_depth.get(op, rom_depth[deepest_op]), ["ROM " + op]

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
    if disassembly and args.interrupt:
        fpu_users = floating_point_functions(disassembly)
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
