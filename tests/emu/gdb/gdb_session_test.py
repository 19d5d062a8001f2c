#!/usr/bin/env python3
"""tm4c-emu under gdb-multiarch, as a user debugs the reset test image.

1. tm4c-emu --gdb 127.0.0.1:0 --gdb-wait runs the image; gdb-multiarch in
   batch mode attaches and runs gdb_checks.py (breakpoint, backtrace,
   variables, registers, stepi, watchpoint, interrupt, detach). After the
   detach the run goes on: its console output must be byte for byte that of
   a run without a debugger.
2. Bad input on the wire (a bad checksum, garbage, a client gone
   mid-packet) leaves the emulator running to the end of its time.
3. Bad --gdb values and a port in use exit with status 2 and a message.

Usage: gdb_session_test.py TM4C_EMU IMAGE.elf ROM.elf GDB
"""
import os
import re
import socket
import subprocess
import sys

EMU, IMAGE, ROM, GDB = sys.argv[1:5]
CHECKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_checks.py")
# Board seconds: the delay fast-forward runs them far faster than real
# time, so the interrupt check finds the core still running.
SECONDS = "1000"
failures = []


def check(name, good, detail=""):
    print(("ok: " if good else "FAIL: ") + name + ("" if good else "\n    " + detail.replace("\n", "\n    ")), flush=True)
    if not good:
        failures.append(name)


def start_with_gdb(extra=()):
    emu = subprocess.Popen([EMU, "--seconds", SECONDS, "--gdb", "127.0.0.1:0", *extra, IMAGE],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = emu.stderr.readline().decode()
    match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not match:
        emu.kill()
        raise SystemExit("tm4c-emu did not say where it listens: " + line)
    return emu, int(match.group(1))


def finish(emu):
    out, err = emu.communicate(timeout=120)
    return emu.returncode, out, err.decode()


reference = subprocess.run([EMU, "--seconds", SECONDS, IMAGE], capture_output=True, timeout=120)

# 1. The debugging session.
emu, port = start_with_gdb(["--gdb-wait"])
session = subprocess.run([GDB, "-q", "-nx", "-batch", "-x", CHECKS, IMAGE], capture_output=True, timeout=120,
                         env=dict(os.environ, GDB_CHECKS_PORT=str(port), GDB_CHECKS_ROM=ROM))
print(session.stdout.decode(), end="")
status, out, err = finish(emu)
# A Python error inside GDB does not always change its exit status: the
# checks must also have run to their end, none failed.
done = "checks done" in session.stdout.decode() and "FAIL:" not in session.stdout.decode()
check("gdb-multiarch's checks pass", session.returncode == 0 and done, session.stderr.decode())
check("the run ends when its time is up", status == 0, err)
check("the output after the detach is that of a run without a debugger", out == reference.stdout,
      "%d bytes against %d" % (len(out), len(reference.stdout)))
check("the emulator says the debugger came and went",
      "debugger attached from" in err and "the debugger detached; the run goes on" in err, err)

# 2. Bad input on the wire.
emu, port = start_with_gdb(["--gdb-wait"])
with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
    client.sendall(b"$m0,4#00")
    check("a bad checksum is answered with '-'", client.recv(16) == b"-")
    client.sendall(b"garbage$m0,4#fd")
    reply = b""
    while len(reply) < 13:  # "+", "$", 8 digits, "#", 2 digits
        reply += client.recv(64)
    check("a good packet after garbage is answered", re.fullmatch(rb"\+\$[0-9a-f]{8}#[0-9a-f]{2}", reply) is not None,
          repr(reply))
    client.sendall(b"$c#63")
    check("continue is acknowledged", client.recv(16) == b"+")
    client.sendall(b"$m0,")  # gone mid-packet
status, out, err = finish(emu)
check("a client gone mid-packet leaves the run going on", status == 0 and out == reference.stdout, err)
check("its going is reported", "the debugger disconnected; the run goes on" in err, err)

# 3. Bad options and a port in use.
with socket.socket() as holder:
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    taken = holder.getsockname()[1]
    cases = [
        (["--gdb", "127.0.0.1:%d" % taken], "--gdb: cannot listen on 127.0.0.1:%d: Address already in use" % taken),
        (["--gdb", "65536"], "--gdb: port '65536' is not a number from 0 to 65535"),
        (["--gdb-wait"], "--gdb-wait needs --gdb"),
    ]
    for args, message in cases:
        r = subprocess.run([EMU, "--seconds", "0.1", *args, IMAGE], capture_output=True, timeout=60)
        check("%s: exit 2 and says why" % " ".join(args), r.returncode == 2 and message in r.stderr.decode(),
              "status %d: %s" % (r.returncode, r.stderr.decode()))

sys.exit(1 if failures else 0)
