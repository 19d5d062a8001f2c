"""Board time through the module against the command line, on the same board.

Runs IMAGE (the reset test, say) for SECONDS board seconds (default 1000)
RUNS times (default 7) each way, the ways taking turns, and prints
min/median/max wall seconds:
  cli        tm4c-emu --seconds SECONDS IMAGE > /dev/null (the whole process)
  cli_start  the same with --seconds 0: the process's start and load alone
  run_until  Board(IMAGE) then run_until of a text that never comes, with
             SECONDS as its timeout (load included)
  run        Board(IMAGE) then run(SECONDS) (load included)
With --no-idle-skip both sides run every instruction (a busy firmware).

Usage (after a build):
  PYTHONPATH=build/python python3 python/bench/run_until_bench.py build/tm4c-emu \\
      build/firmware-build/firmware/reset_test.elf [SECONDS [RUNS]] [--no-idle-skip]
"""

import statistics
import subprocess
import sys
import time

import tm4c_emu


def main():
    args = [a for a in sys.argv[1:] if a != "--no-idle-skip"]
    idle_skip = len(args) == len(sys.argv) - 1
    program, image = args[0], args[1]
    seconds = float(args[2]) if len(args) > 2 else 1000.0
    runs = int(args[3]) if len(args) > 3 else 7
    cli_options = [] if idle_skip else ["--no-idle-skip"]

    def cli():
        subprocess.run([program, "--seconds", repr(seconds)] + cli_options + [image],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)

    def cli_start():
        subprocess.run([program, "--seconds", "0"] + cli_options + [image],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)

    def run_until():
        with tm4c_emu.Board(image, idle_skip=idle_skip) as b:
            try:
                b.run_until("a text the firmware never sends", seconds)
            except tm4c_emu.Timeout:
                pass

    def run():
        with tm4c_emu.Board(image, idle_skip=idle_skip) as b:
            b.run(seconds)

    ways = (("cli", cli), ("cli_start", cli_start), ("run_until", run_until), ("run", run))
    walls = {name: [] for name, _ in ways}
    for _ in range(runs):
        for name, fn in ways:
            start = time.perf_counter()
            fn()
            walls[name].append(time.perf_counter() - start)
    cli_median = statistics.median(walls["cli"])
    for name, w in walls.items():
        print("%-10s min %.4f  median %.4f  max %.4f s  (median / cli's median: %.3f)"
              % (name, min(w), statistics.median(w), max(w), statistics.median(w) / cli_median))


if __name__ == "__main__":
    main()
