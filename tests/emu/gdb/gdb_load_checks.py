# Run inside gdb-multiarch (gdb -batch -x gdb_load_checks.py IMAGE.elf),
# attached to tm4c-emu --gdb-wait running another image: what a user does
# with a board through a flash-aware debug server. The memory map lists the
# chip's regions, `load` programs the image into flash, a breakpoint in flash
# stops there, and an ordinary write to flash is refused as on a board.
# Prints "ok: ..." or "FAIL: ..." per check; GDB ends with status 1 if any
# failed. The port comes in GDB_CHECKS_PORT.
import os
import re

import gdb

failures = []


def check(name, good, detail=""):
    print(("ok: " if good else "FAIL: ") + name + ("" if good else " (" + detail + ")"), flush=True)
    if not good:
        failures.append(name)


def run(command):
    return gdb.execute(command, to_string=True)


run("target remote 127.0.0.1:" + os.environ["GDB_CHECKS_PORT"])

regions = run("info mem")
for start, end, kind in [("0x00000000", "0x00100000", "flash"), ("0x01000000", "0x01010000", "ro"),
                         ("0x20000000", "0x20040000", "rw"), ("0x40000000", "0x60000000", "rw"),
                         ("0xe0000000", "0x100000000", "rw")]:
    pattern = r"%s\s+%s\s+%s" % (start, end, kind)
    check("info mem lists %s..%s %s" % (start, end, kind), re.search(pattern, regions) is not None, regions)

try:
    run("set {unsigned int}0x100 = 0")
    refused = False
except gdb.error as e:
    refused = "flash" in str(e).lower()
check("an ordinary write to flash is refused", refused)

loaded = run("load")
check("load programs the image into flash", "Transfer rate" in loaded, loaded)
# The bytes in flash are now those of the image: its vector table's reset
# entry is its ResetISR.
reset_isr = int(gdb.parse_and_eval("(unsigned int)&ResetISR")) & ~1
vector = int(gdb.parse_and_eval("*(unsigned int *)4")) & ~1
check("flash holds the loaded image", vector == reset_isr, "vector %#x, ResetISR %#x" % (vector, reset_isr))

run("monitor reset")
run("maintenance flush register-cache")
run("break UARTprintf")
run("continue")
frame = gdb.selected_frame()
check("a breakpoint in flash stops there", frame.name() == "UARTprintf", str(frame.name()))
time = run("monitor time")
check("monitor time counts from the reset", "since the monitor reset" in time, time)

run("delete")
run("detach")
print("checks done", flush=True)
gdb.execute("quit %d" % (1 if failures else 0))
