"""Board time through the module against the command line, on the same board.

Runs the reset test for SECONDS board seconds (default 1000) RUNS times
(default 7) each way and prints min/median/max wall seconds:
  cli        tm4c-emu --seconds SECONDS IMAGE > /dev/null (the whole process)
  cli_start  the same with --seconds 0: the process's start and load alone
  run_until  Board(IMAGE) then run_until of a text that never comes, with
             SECONDS as its timeout (load included)
  run        Board(IMAGE) then run(SECONDS) (load included)

Usage (after a build):
  PYTHONPATH=build/python python3 python/bench/run_until_bench.py build/tm4c-emu \\
      build/firmware-build/firmware/reset_test.elf [SECONDS [RUNS]]
"""

import statistics
import subprocess
import sys
import time

import tm4c_emu


def timed(fn, runs):
    walls = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        walls.append(time.perf_counter() - start)
    return min(walls), statistics.median(walls), max(walls)


def main():
    program, image = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1000.0
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7

    def cli():
        subprocess.run([program, "--seconds", repr(seconds), image], stdout=subprocess.DEVNULL, check=True)

    def cli_start():
        subprocess.run([program, "--seconds", "0", image], stdout=subprocess.DEVNULL, check=True)

    def run_until():
        with tm4c_emu.Board(image) as b:
            try:
                b.run_until("a text the firmware never sends", seconds)
            except tm4c_emu.Timeout:
                pass

    def run():
        with tm4c_emu.Board(image) as b:
            b.run(seconds)

    results = {name: timed(fn, runs) for name, fn in (("cli", cli), ("cli_start", cli_start), ("run_until", run_until), ("run", run))}
    for name, (lo, mid, hi) in results.items():
        print("%-10s min %.4f  median %.4f  max %.4f s  (ratio to cli, median: %.2f)"
              % (name, lo, mid, hi, mid / results["cli"][1]))


if __name__ == "__main__":
    main()
