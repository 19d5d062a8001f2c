# Run inside gdb-multiarch (gdb -batch -x gdb_checks.py IMAGE.elf), attached
# to tm4c-emu --gdb-wait: the debugging session a user would have on the
# reset test image, with a check after each step. Prints "ok: ..." or
# "FAIL: ..." per check and ends GDB with status 1 if any failed.
# The port comes in the environment variable GDB_CHECKS_PORT, the ROM
# image's ELF file in GDB_CHECKS_ROM.
import os
import re
import threading

import gdb

failures = []


def check(name, good, detail=""):
    print(("ok: " if good else "FAIL: ") + name + ("" if good else " (" + detail + ")"), flush=True)
    if not good:
        failures.append(name)


def run(command):
    return gdb.execute(command, to_string=True)


def pc():
    return int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF


def board_cycle():
    text = run("monitor time")
    match = re.search(r"cycle (\d+)", text)
    return int(match.group(1)) if match else -1


def board_picos():
    match = re.search(r"board time t=(\d+)\.(\d{12}) s", run("monitor time"))
    return int(match.group(1)) * 10**12 + int(match.group(2)) if match else -1


stops = []
gdb.events.stop.connect(lambda event: stops.append(event))

run("target remote 127.0.0.1:" + os.environ["GDB_CHECKS_PORT"])

# Halted at the reset vector: the PC is the entry of the flash vector table.
reset_vector = int(gdb.parse_and_eval("*(unsigned int *)4")) & ~1
check("halted at the reset vector", pc() == reset_vector, "pc %#x, vector %#x" % (pc(), reset_vector))

# A breakpoint in the ROM, with the ROM image's symbols.
run("add-symbol-file " + os.environ["GDB_CHECKS_ROM"])
rom = [o for o in gdb.objfiles() if o.filename == os.path.abspath(os.environ["GDB_CHECKS_ROM"])][0]
rom_function = int(rom.lookup_global_symbol("GPIOPinConfigure").value().address)
check("GPIOPinConfigure is the ROM's", rom_function >= 0x01000000, "%#x" % rom_function)
run("break *%#x" % rom_function)
run("continue")
check("a breakpoint in the ROM stops there", pc() == rom_function, "pc %#x" % pc())
run("delete")

# A breakpoint on a function, then a backtrace with source file and line.
run("break UARTprintf")
run("continue")
check("stopped in UARTprintf", gdb.selected_frame().name() == "UARTprintf", str(gdb.selected_frame().name()))
backtrace = run("backtrace")
check("backtrace names main with its source line", re.search(r"in main \(\) at \S*main\.cpp:\d+", backtrace) is not None,
      backtrace)

clock = int(gdb.parse_and_eval("g_ui32SysClock"))
check("g_ui32SysClock is 120 MHz", clock == 120000000, str(clock))

registers = run("info registers xpsr primask")
check("xpsr and primask by name", re.search(r"^xpsr\s+0x", registers, re.M) is not None and
      re.search(r"^primask\s+0x0\s", registers, re.M) is not None, registers)

# One instruction, one cycle: UARTprintf starts with a push, not a branch.
arch = gdb.selected_frame().architecture()
first, second = arch.disassemble(pc(), count=2)
cycle = board_cycle()
picos = board_picos()
run("stepi")
check("stepi moves exactly one instruction", pc() == second["addr"], "pc %#x, next %#x (%s)" % (pc(), second["addr"], first["asm"]))
check("stepi costs exactly one cycle", board_cycle() == cycle + 1, "%d then %d" % (cycle, board_cycle()))
# Board time at the breakpoint is the instruction's, so one step moves it by
# one cycle at 120 MHz (8333.3 ps).
step_picos = board_picos() - picos
check("stepi moves board time by one cycle", 8333 <= step_picos <= 8334, "%d ps" % step_picos)

# A write watchpoint on the console's transmit write index triggers.
run("delete")
run("watch g_ui32UARTTxWriteIndex")
before = int(gdb.parse_and_eval("g_ui32UARTTxWriteIndex"))
del stops[:]
run("continue")
after = int(gdb.parse_and_eval("g_ui32UARTTxWriteIndex"))
watched = [s for s in stops if isinstance(s, gdb.BreakpointEvent)]
check("the watchpoint triggers on a store to the index", len(watched) == 1 and after != before,
      "stops %s, %d then %d" % ([type(s).__name__ for s in stops], before, after))
run("delete")

# An interrupt from the client halts a running core.
timer = threading.Timer(0.05, lambda: gdb.post_event(lambda: gdb.execute("interrupt")))
cycle = board_cycle()
del stops[:]
timer.start()
run("continue")
timer.join()
signals = [s.stop_signal for s in stops if isinstance(s, gdb.SignalEvent)]
check("an interrupt halts the running core", signals == ["SIGINT"], str(signals))
check("the core ran until the interrupt", board_cycle() > cycle, "%d then %d" % (cycle, board_cycle()))
halted_at = board_cycle()
check("board time stands still while halted", board_cycle() == halted_at)

run("detach")
print("checks done", flush=True)
gdb.execute("quit %d" % (1 if failures else 0))
