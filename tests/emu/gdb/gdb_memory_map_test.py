#!/usr/bin/env python3
"""GDB's memory map and flash programming, with gdb-multiarch.

tm4c-emu --gdb --gdb-wait runs one image (ECHO.elf); gdb-multiarch attaches,
runs gdb_load_checks.py, loads IMAGE.elf into flash with `load` and runs it
to a breakpoint in flash. After the detach the board runs the loaded image:
its console shows that image's banner. A second debugger that comes while
one is attached is told why it is refused.

Usage: gdb_memory_map_test.py TM4C_EMU IMAGE.elf ECHO.elf GDB
"""
import os
import re
import socket
import subprocess
import sys

EMU, IMAGE, OTHER, GDB = sys.argv[1:5]
CHECKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_load_checks.py")

emu = subprocess.Popen([EMU, "--seconds", "2", "--gdb", "127.0.0.1:0", "--gdb-wait", OTHER],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
line = emu.stderr.readline().decode()
match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
if not match:
    emu.kill()
    raise SystemExit("tm4c-emu did not say where it listens: " + line)
session = subprocess.run([GDB, "-q", "-nx", "-batch", "-x", CHECKS, IMAGE], capture_output=True, timeout=120,
                         env=dict(os.environ, GDB_CHECKS_PORT=match.group(1)))
print(session.stdout.decode(), end="")
out, err = emu.communicate(timeout=120)
failures = []
stdout = session.stdout.decode()
if session.returncode != 0 or "checks done" not in stdout or "FAIL:" in stdout:
    failures.append("gdb-multiarch's checks: " + session.stderr.decode())
if emu.returncode != 0:
    failures.append("tm4c-emu's status %d: %s" % (emu.returncode, err.decode()))
if b"I2C0 Reset Test" not in out:
    failures.append("the board does not run the loaded image: %r" % out[:200])
# A second debugger while one is attached: GDB shows why it is refused.
emu = subprocess.Popen([EMU, "--seconds", "1", "--gdb", "127.0.0.1:0", "--gdb-wait", OTHER],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", emu.stderr.readline().decode()).group(1))
with socket.create_connection(("127.0.0.1", port), timeout=10) as first:
    emu.stderr.readline()  # waiting for a debugger
    emu.stderr.readline()  # attached
    second = subprocess.run([GDB, "-q", "-nx", "-batch", "-ex", "target remote 127.0.0.1:%d" % port],
                            capture_output=True, timeout=60)
    said = second.stdout.decode() + second.stderr.decode()
    if "another debugger (127.0.0.1:" not in said or "is attached to this board" not in said:
        failures.append("a refused second debugger is not told why: " + said)
    else:
        print("ok: a refused second debugger is told why", flush=True)
emu.kill()
emu.wait()
for f in failures:
    print("FAIL: " + f)
print("ok: the board runs the loaded image" if b"I2C0 Reset Test" in out else "", flush=True)
sys.exit(1 if failures else 0)
