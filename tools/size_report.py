#!/usr/bin/env python3
"""Size report of a firmware image: flash and SRAM by section, and the share
of chosen modules (by source file, from the map file) and functions.

Printed by every image build, with the budgets: an image whose flash, or
whose formatter, grows above its budget fails the build. The budgets guard
against growth; the hard limits of the chip are the linker script's
assertions.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf32 import Elf32  # noqa: E402

FLASH_SECTIONS = (".intvecs", ".text", ".const", ".cinit")
SRAM_SECTIONS = (".vtable", ".bss", ".stack", ".data")
FLASH_BYTES = 1024 * 1024
SRAM_BYTES = 256 * 1024
FORMATTER_BUDGET = 600

# An input section line of a GNU ld map file, name and numbers on one line or
# the name alone on the line before.
MAP_ENTRY = re.compile(r"^ (\.[\w.$]+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$")


def section_size(elf, name):
    s = elf.section(name)
    return s.size if s else 0


def module_bytes(map_path, source):
    """Bytes of flash and SRAM that the object file built from `source` adds."""
    flash = sram = 0
    pending = None
    with open(map_path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = MAP_ENTRY.match(line)
            if not m:
                pending = line.strip() if re.match(r"^ \.[\w.$]+$", line) else None
                continue
            name = m.group(1) or pending
            pending = None
            if not name or source not in m.group(4):
                continue
            size = int(m.group(3), 16)
            if name.startswith((".text", ".rodata")):
                flash += size
            elif name.startswith(".data"):
                flash += size
                sram += size
            elif name.startswith((".bss", "COMMON", ".vtable")):
                sram += size
    return flash, sram


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("elf")
    ap.add_argument("--flash-budget", type=int, required=True, help="the image's flash budget in bytes")
    ap.add_argument("--module", action="append", default=[], help="label=source-file")
    ap.add_argument("--functions", action="append", default=[], help="label=func,func")
    args = ap.parse_args()

    elf = Elf32(args.elf)
    name = os.path.basename(args.elf)
    flash = {s: section_size(elf, s) for s in FLASH_SECTIONS}
    flash[".cinit"] += section_size(elf, ".data")  # the initial image of .data
    sram = {s: section_size(elf, s) for s in SRAM_SECTIONS}
    flash_total = sum(flash.values())
    sram_total = sum(sram.values())

    print(f"-- size report of {name}")
    print(f"   flash {flash_total:6d} B of {FLASH_BYTES} ({100.0 * flash_total / FLASH_BYTES:.2f} %): "
          + ", ".join(f"{k} {v}" for k, v in flash.items()))
    print(f"   SRAM  {sram_total:6d} B of {SRAM_BYTES} ({100.0 * sram_total / SRAM_BYTES:.2f} %): "
          + ", ".join(f"{k} {v}" for k, v in sram.items()))
    map_path = os.path.splitext(args.elf)[0] + ".map"
    for module in args.module:
        label, source = module.split("=", 1)
        mf, ms = module_bytes(map_path, source)
        print(f"   {label} ({source}): flash {mf} B, SRAM {ms} B")
    formatter_total = None
    for group in args.functions:
        label, funcs = group.split("=", 1)
        sizes = {f: (elf.symbols[f].size if f in elf.symbols else 0) for f in funcs.split(",")}
        total = sum(sizes.values())
        if label == "formatter":
            formatter_total = total
        print(f"   {label}: {total} B (" + ", ".join(f"{k} {v}" for k, v in sizes.items()) + ")")
    budgets = [("flash", flash_total, args.flash_budget)]
    if formatter_total is not None:
        budgets.append(("formatter", formatter_total, FORMATTER_BUDGET))
    print("   budget: " + ", ".join(f"{label} {used} of {budget} B" for label, used, budget in budgets))
    over = [(label, used, budget) for label, used, budget in budgets if used > budget]
    for label, used, budget in over:
        print(f"size report: {name}: {label} is {used} B, {used - budget} B above its budget of {budget} B",
              file=sys.stderr)
    if over:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
