#!/usr/bin/env python3
"""Runs one differential test image on tm4c-emu and on QEMU's M-profile
model (mps2-an386, a Cortex-M4 with FPU) and compares their logs word for
word.

Each machine is started halted with its GDB stub; a small client of GDB's
remote protocol sets a breakpoint at `done`, continues, and reads the log
(the word at log_start is the address of its end). Both machines run the
same ELF.

A case states where the two machines may differ, in comment lines of its
source:

    @ differs WORD emu=VALUE qemu=VALUE right=emu|qemu|either: why

WORD is the log index (0 is the first word after log_ptr). right=emu: QEMU
departs from the architecture and the emulator is right; right=qemu: the
emulator departs (a known, open departure, kept visible); right=either: the
architecture allows both, or the machines differ only by configuration. The
reason cites the rule. Every other word, and the length, must agree.

    @ qemu-icount

runs QEMU on instruction-count time for this case (as --qemu-icount does):
for a case that compares where timer interrupts land.

    @ stop lockup

says the case never reaches `done` (a lockup): the run is interrupted after
a short wait and the log read as it is; the stop PC is appended to it.

    @ qemu-aborts: why
    @ expect WORD WORD ...

QEMU ends its process instead of modelling the behaviour (its lockup is a
fatal error): the emulator's log is compared with the words listed.

    @ open: why

a departure of the emulator from the architecture that is not mended yet:
the logs must differ (the test fails once they agree, so that the line is
dropped); the difference is printed.

Exit status 0 when everything agrees as declared; 1 with a report when not;
77 when QEMU is not installed (ctest shows the case as skipped).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

LOG_START_SYMBOL = "log_start"


class Remote:
    """A minimal client of GDB's remote serial protocol."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _read_byte(self, deadline):
        while not self.buf:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError
            self.sock.settimeout(remaining)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError from None
            if not data:
                raise ConnectionError("the stub closed the connection")
            self.buf += data
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def send(self, payload):
        cs = sum(payload.encode()) & 0xFF
        packet = f"${payload}#{cs:02x}".encode()
        for _ in range(3):
            self.sock.sendall(packet)
            deadline = time.monotonic() + 10
            ack = self._read_byte(deadline)
            while ack not in (b"+", b"-"):
                ack = self._read_byte(deadline)
            if ack == b"+":
                return
        raise ConnectionError("the stub refused a packet three times")

    def receive(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            while self._read_byte(deadline) != b"$":
                pass
            data = b""
            while True:
                c = self._read_byte(deadline)
                if c == b"#":
                    break
                data += c
            self._read_byte(deadline)
            self._read_byte(deadline)
            self.sock.sendall(b"+")
            text = data.decode("latin-1")
            if text.startswith("O") and not text.startswith("OK") and len(text) > 1:
                continue  # console output from the stub
            return text

    def command(self, payload, timeout=10.0):
        self.send(payload)
        return self.receive(timeout)

    def read_memory(self, addr, length):
        out = b""
        while length > 0:
            n = min(length, 512)
            reply = self.command(f"m{addr:x},{n:x}")
            if reply.startswith("E") or len(reply) != 2 * n:
                raise RuntimeError(f"reading {n} bytes at 0x{addr:08x}: {reply!r}")
            out += bytes.fromhex(reply)
            addr += n
            length -= n
        return out

    def read_word(self, addr):
        return int.from_bytes(self.read_memory(addr, 4), "little")

    def run_to(self, addr, timeout):
        """Continues to a breakpoint at addr; interrupts after timeout.
        Returns the stop reply."""
        reply = self.command(f"Z0,{addr:x},2")
        if reply != "OK":
            raise RuntimeError(f"breakpoint at 0x{addr:x} refused: {reply!r}")
        self.send("c")
        try:
            return self.receive(timeout)
        except TimeoutError:
            self.sock.sendall(b"\x03")
            return self.receive(10)

    def pc(self):
        reply = self.command("pf")
        return int.from_bytes(bytes.fromhex(reply[:8]), "little")


def connect(host, port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection((host, port), timeout=2)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def symbols(nm, elf):
    table = {}
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def read_log(remote, syms, stop, timeout):
    reply = remote.run_to(syms["done"] & ~1, timeout)
    start = syms[LOG_START_SYMBOL]
    end = remote.read_word(start)
    words = []
    if start + 4 <= end <= start + 4 + (1 << 20) and end % 4 == 0:
        raw = remote.read_memory(start + 4, end - start - 4)
        words = [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]
    else:
        words = [0xBADB0600, end]  # the log pointer itself was lost
    if stop == "lockup":
        words.append(remote.pc())
    return words, reply


def run_emu(emu, elf, syms, stop, timeout):
    proc = subprocess.Popen([emu, "--gdb", "127.0.0.1:0", "--gdb-wait", "--seconds", "60", elf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        port = None
        lines = []
        for line in proc.stderr:
            lines.append(line)
            m = re.search(r"listening on [\d.]+:(\d+)", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            raise RuntimeError("tm4c-emu did not open its stub: " + "".join(lines))
        threading.Thread(target=proc.stderr.read, daemon=True).start()
        with connect("127.0.0.1", port) as s:
            remote = Remote(s)
            words, reply = read_log(remote, syms, stop, timeout)
            try:
                remote.send("k")
            except (ConnectionError, OSError, TimeoutError):
                pass
        return words, reply
    finally:
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# Extra QEMU arguments for every run (main() sets them from --qemu-icount).
QEMU_EXTRA = []


def start_qemu(qemu, elf, sock_path):
    """QEMU halted at reset with its stub on a Unix socket of this run's own
    (no port for parallel tests to race for), and a connection to it."""
    proc = subprocess.Popen([qemu, "-M", "mps2-an386", *QEMU_EXTRA, "-nographic", "-monitor", "none", "-serial", "none",
                             "-chardev", f"socket,id=gdb,path={sock_path},server=on,wait=off",
                             "-gdb", "chardev:gdb", "-S", "-kernel", elf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 10
    while proc.poll() is None and time.monotonic() < deadline:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(sock_path)
            return proc, s
        except OSError:
            s.close()
            time.sleep(0.05)
    proc.kill()
    _, err = proc.communicate()
    raise RuntimeError("QEMU did not open its stub: " + err.strip())


def run_qemu(qemu, elf, syms, stop, timeout):
    with tempfile.TemporaryDirectory(prefix="run_diff") as tmp:
        return run_qemu_at(qemu, elf, syms, stop, timeout, os.path.join(tmp, "gdb.sock"))


def run_qemu_at(qemu, elf, syms, stop, timeout, sock_path):
    proc, sock = start_qemu(qemu, elf, sock_path)
    try:
        with sock:
            remote = Remote(sock)
            words, reply = read_log(remote, syms, stop, timeout)
        return words, reply
    finally:
        proc.kill()
        proc.wait()


DIFFERS = re.compile(r"@\s*differs\s+(\d+)\s+emu=(\S+)\s+qemu=(\S+)\s+right=(emu|qemu|either)\s*:\s*(.*)")


class Declarations:
    def __init__(self):
        self.differs = {}
        self.stop = "done"
        self.qemu_aborts = None
        self.expect = []
        self.open = None
        self.icount = False


def declarations(source):
    d = Declarations()
    with open(source, encoding="utf-8") as f:
        for line in f:
            m = re.search(r"@\s*qemu-aborts:\s*(.*)", line)
            if m:
                d.qemu_aborts = m.group(1)
            m = re.search(r"@\s*expect\s+(.*)", line)
            if m:
                d.expect += [int(w, 0) for w in m.group(1).split()]
            m = re.search(r"@\s*open:\s*(.*)", line)
            if m:
                d.open = m.group(1)
            m = DIFFERS.search(line)
            if m:
                d.differs[int(m.group(1))] = (int(m.group(2), 0), int(m.group(3), 0), m.group(4), m.group(5))
            if re.search(r"@\s*qemu-icount\b", line):
                d.icount = True
            m = re.search(r"@\s*stop\s+(\w+)", line)
            if m:
                d.stop = m.group(1)
    return d


def compare(emu, qemu, differs):
    problems = []
    if len(emu) != len(qemu):
        problems.append(f"log lengths differ: emulator {len(emu)} words, QEMU {len(qemu)} words")
    for i in range(max(len(emu), len(qemu))):
        e = emu[i] if i < len(emu) else None
        q = qemu[i] if i < len(qemu) else None
        if i in differs:
            want_e, want_q, _, why = differs[i]
            if e != want_e or q != want_q:
                problems.append(f"word {i}: declared emu=0x{want_e:08x} qemu=0x{want_q:08x} ({why}), "
                                f"got emu={fmt(e)} qemu={fmt(q)}")
        elif e != q:
            problems.append(f"word {i}: emulator {fmt(e)}, QEMU {fmt(q)}")
    return problems


def fmt(w):
    return "-" if w is None else f"0x{w:08x}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--emu", required=True)
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--nm", default="arm-none-eabi-nm")
    ap.add_argument("--source", required=True, help="the case's source, for its declarations")
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds to wait for `done`")
    ap.add_argument("--qemu-icount", action="store_true",
                    help="run QEMU on instruction-count time: its SysTick then ticks by instructions, not by the "
                         "host's clock, so a loaded host cannot starve the tasks between ticks")
    ap.add_argument("elf")
    args = ap.parse_args()
    if args.qemu_icount:
        QEMU_EXTRA.extend(["-icount", "shift=0,align=off"])

    if shutil.which(args.qemu) is None:
        print(f"{args.qemu} not found (scripts/setup.sh installs it): skipped")
        return 77
    decl = declarations(args.source)
    if decl.icount and not args.qemu_icount:
        QEMU_EXTRA.extend(["-icount", "shift=0,align=off"])
    stop = decl.stop
    timeout = 1.5 if stop == "lockup" else args.timeout
    syms = symbols(args.nm, args.elf)
    results = {}

    def run(name, fn, path):
        try:
            results[name] = fn(path, args.elf, syms, stop, timeout)
        except Exception as e:  # reported below, with the other side's result
            results[name] = e

    sides = [("emu", run_emu, args.emu)]
    if decl.qemu_aborts is None:
        sides.append(("qemu", run_qemu, args.qemu))
    threads = [threading.Thread(target=run, args=side) for side in sides]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, _, _ in sides:
        if isinstance(results[name], Exception):
            print(f"{name}: {results[name]!r}")
            return 1
    emu_log, emu_stop = results["emu"]
    if decl.qemu_aborts is not None:
        print(f"{os.path.basename(args.elf)}: QEMU not run: {decl.qemu_aborts}")
        qemu_log, qemu_stop = decl.expect, "(the expected log)"
    else:
        qemu_log, qemu_stop = results["qemu"]
    problems = compare(emu_log, qemu_log, decl.differs)
    print(f"{os.path.basename(args.elf)}: {len(emu_log)} words; stops: emulator {emu_stop}, QEMU {qemu_stop}")
    for i, (e, q, right, why) in sorted(decl.differs.items()):
        print(f"  declared word {i}: emu 0x{e:08x}, QEMU 0x{q:08x}, right: {right}: {why}")
    if problems or decl.open is not None:
        print("OPEN DEPARTURE of the emulator: " + decl.open if decl.open is not None else "MISMATCH:")
        for p in problems[:40]:
            print("  " + p)
        if len(problems) > 40:
            print(f"  ... {len(problems) - 40} more")
        print("emulator: " + " ".join(fmt(w) for w in emu_log[:64]))
        print("QEMU:     " + " ".join(fmt(w) for w in qemu_log[:64]))
    if decl.open is not None:
        if not problems:
            print("the logs agree now: drop the case's '@ open' line")
            return 1
        return 0
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
