#!/usr/bin/env python3
"""Benchmark: how long sigrok-cli takes to import a tm4c-emu VCD trace of the
reset test, at the default resolution and at others. sigrok expands a trace
into one sample per time unit, so the import time grows with board seconds
divided by the unit. A figure for reports, not a test.

    tools/trace_import_bench.py [--seconds 60] [--resolution 100ns ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", default="60", help="board seconds of the trace")
    ap.add_argument("--resolution", action="append", help="VCD time unit(s) to compare (default 100ns, 1us)")
    ap.add_argument("--emu", default=os.path.join(ROOT, "build", "tm4c-emu"))
    ap.add_argument("--image", default=os.path.join(ROOT, "build", "firmware-build", "firmware", "reset_test.elf"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for unit in args.resolution or ["100ns", "1us"]:
            vcd = os.path.join(tmp, f"trace-{unit}.vcd")
            subprocess.run([args.emu, "--seconds", args.seconds, "--vcd", vcd, "--vcd-resolution", unit, args.image],
                           check=True, stdout=subprocess.DEVNULL)
            imported = timed(["sigrok-cli", "-I", "vcd", "-i", vcd, "-O", "binary", "-o", os.devnull])
            decoded = timed(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "uart:rx=UART0_TX:baudrate=115200",
                             "-A", "uart=rx-data"])
            print(f"trace of {args.seconds} board s at {unit}: {os.path.getsize(vcd)} B; sigrok-cli import "
                  f"{imported:.2f} s, import with UART decode {decoded:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
