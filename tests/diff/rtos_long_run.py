#!/usr/bin/env python3
"""Runs the RTOS image (firmware/rtos) on tm4c-emu for board seconds and
checks what it left: a copy of the image closes its event log at a late
tick (g_rtosParams.doneTick patched), the run stops at `done` through the
GDB stub, and then

- the log must hold the ping-pong's first round trips, the ticker's wake-up
  ticks, the tick interrupt's FP results for that many ticks, no error;
- the tasks must have switched and the ping-pong gone on all the while;
- the emulator's stack check must not report the tasks' stacks;
- the emulator's peak resident memory (VmHWM) must stay under a flat
  ceiling, however long the run.

Exit status 0 when all hold, 1 with a report when not."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_diff  # noqa: E402  (the GDB remote client and the symbol reader)

LOGGED_ROUND_TRIPS = 24
TICKER_RECORDS = 8
TICKER_PERIOD = 10
SUMMARY_MARK = 0x5E0D0000
PONG_MARK = 0xA0000000
STATS = "_ZN4rtos12_GLOBAL__N_17g_statsE"  # the kernel's counters: ticks, switches


def f32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def patched_copy(elf, syms, symbol_offset, value, path):
    """Writes value at the word symbol + symbol_offset in a copy of elf (a
    word in a PT_LOAD segment's file bytes)."""
    data = bytearray(open(elf, "rb").read())
    addr = syms["g_rtosParams"] + symbol_offset
    phoff, = struct.unpack_from("<I", data, 28)
    phnum, = struct.unpack_from("<H", data, 44)
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz = struct.unpack_from("<5I", data, phoff + 32 * i)
        if p_type == 1 and p_vaddr <= addr < p_vaddr + p_filesz:
            struct.pack_into("<I", data, p_offset + addr - p_vaddr, value)
            open(path, "wb").write(data)
            return
    raise RuntimeError("g_rtosParams is not in a loaded segment")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def expected_log(done_tick):
    words = []
    for seq in range(1, LOGGED_ROUND_TRIPS + 1):
        words += [PONG_MARK | seq, f32(seq * 3.0 + 0.5)]
    words.append(SUMMARY_MARK)
    words += [TICKER_PERIOD * (i + 1) for i in range(TICKER_RECORDS)]
    roots = sum(int(n ** 0.5) for n in range(1, done_tick + 1))
    words += [done_tick, f32(done_tick * 0.25), roots & 0xFFFFFFFF, 0]
    return words


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--emu", required=True)
    ap.add_argument("--nm", default="arm-none-eabi-nm")
    ap.add_argument("--ticks", type=int, default=4000, help="board ticks (1 ms each) before the log closes")
    ap.add_argument("--ceiling-mib", type=int, default=100)
    ap.add_argument("elf")
    args = ap.parse_args()
    if args.ticks % TICKER_PERIOD:
        ap.error("--ticks must be a multiple of the ticker's period")

    syms = run_diff.symbols(args.nm, args.elf)
    with tempfile.TemporaryDirectory(prefix="rtos_long_run") as tmp:
        elf = os.path.join(tmp, "rtos.elf")
        patched_copy(args.elf, syms, 4, args.ticks, elf)  # doneTick
        seconds = str(args.ticks // 1000 + 10)
        proc = subprocess.Popen([args.emu, "--gdb", "127.0.0.1:0", "--gdb-wait", "--seconds", seconds, elf],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            port = None
            for line in proc.stderr:
                m = re.search(r"listening on [\d.]+:(\d+)", line)
                if m:
                    port = int(m.group(1))
                    break
            if port is None:
                print("tm4c-emu did not open its stub")
                return 1
            rest = []
            reader = threading.Thread(target=lambda: rest.append(proc.stderr.read()), daemon=True)
            reader.start()
            with run_diff.connect("127.0.0.1", port) as s:
                remote = run_diff.Remote(s)
                words, reply = run_diff.read_log(remote, syms, "done", 600)
                round_trips = remote.read_word(syms["g_roundTrips"])
                ticks = remote.read_word(syms[STATS])
                switches = remote.read_word(syms[STATS] + 4)
                peak = peak_kib(proc.pid)
                try:
                    remote.send("k")
                except (ConnectionError, OSError, TimeoutError):
                    pass
        finally:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        reader.join(timeout=5)

    problems = []
    # The tasks run on PSP, below the main stack: no stack report may name them.
    if "stack" in "".join(rest):
        problems.append("the emulator reported a stack problem: " + "".join(rest).strip())
    if not reply.startswith("T05"):
        problems.append(f"the run did not stop at done: {reply}")
    want = expected_log(args.ticks)
    if words != want:
        problems.append("event log: got " + " ".join(f"{w:08x}" for w in words) +
                        "\n  expected " + " ".join(f"{w:08x}" for w in want))
    if ticks != args.ticks:
        problems.append(f"{ticks} ticks counted, {args.ticks} expected")
    # Two switches per round trip at least, and the ticker's.
    if round_trips < args.ticks or switches < 2 * round_trips:
        problems.append(f"only {round_trips} round trips and {switches} switches in {args.ticks} ticks")
    if peak > args.ceiling_mib * 1024:
        problems.append(f"peak memory {peak / 1024:.1f} MiB, over the {args.ceiling_mib} MiB ceiling")
    print(f"rtos: {args.ticks} ticks, {round_trips} round trips, {switches} switches, "
          f"peak {peak / 1024:.1f} MiB")
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
