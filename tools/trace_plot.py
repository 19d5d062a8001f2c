#!/usr/bin/python3
"""Renders a window of a tm4c-emu VCD trace as a PNG: PF0, I2C0_SCL, I2C0_SDA
and UART0_TX as logic levels over board time, with the bytes on UART0_TX
decoded above its line (8N1 at --baud). Where the window is too wide for
single bytes, the bytes of one burst are shown as one text.

    tools/trace_plot.py trace.vcd --from 2 --to 3 --out cycle.png

--print-bytes writes the decoded bytes to standard output as well.
"""
import argparse
import bisect
import re
import sys

SIGNALS = ("PF0", "I2C0_SCL", "I2C0_SDA", "UART0_TX")
UNITS = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9, "ps": 1e-12, "fs": 1e-15}


class Trace:
    """The changes of each signal, as (time in seconds, level) from time 0."""

    def __init__(self, path):
        self.changes = {}
        with open(path) as f:
            text = f.read()
        header, _, body = text.partition("$enddefinitions")
        scale = re.search(r"\$timescale\s+(\d+)\s*(s|ms|us|ns|ps|fs)\s+\$end", header)
        if not scale:
            raise ValueError(f"{path}: no $timescale")
        self.unit = int(scale.group(1)) * UNITS[scale.group(2)]
        names = dict(re.findall(r"\$var\s+wire\s+1\s+(\S+)\s+(\S+)\s+\$end", header))
        self.changes = {name: [] for name in names.values()}
        now = 0
        for token in body.split():
            if token.startswith("#"):
                now = int(token[1:])
            elif token[0] in "01" and token[1:] in names:
                self.changes[names[token[1:]]].append((now * self.unit, int(token[0])))

    def level_at(self, name, t):
        level = 1
        for when, value in self.changes[name]:
            if when > t:
                break
            level = value
        return level

    def window(self, name, t0, t1):
        """Step points (times, levels) of one signal over [t0, t1]."""
        times, levels = [t0], [self.level_at(name, t0)]
        for when, value in self.changes[name]:
            if t0 < when <= t1:
                times.append(when)
                levels.append(value)
        times.append(t1)
        levels.append(levels[-1])
        return times, levels


def decode_uart(changes, baud, t0, t1):
    """Bytes of 8N1 frames whose start bit begins in [t0, t1]: (start, byte)."""
    bit = 1.0 / baud
    times = [when for when, _ in changes]

    def level(t):
        i = bisect.bisect_right(times, t)
        return changes[i - 1][1] if i > 0 else 1

    frames = []
    busy_until = -1.0
    for when, value in changes:
        if value != 0 or when < busy_until or when > t1:
            continue
        if level(when + bit / 2) != 0:
            continue  # a glitch, not a start bit
        byte = sum(level(when + (1.5 + i) * bit) << i for i in range(8))
        busy_until = when + 9.5 * bit  # the stop bit's middle
        if when >= t0:
            frames.append((when, byte))
    return frames


def label(byte, alone):
    """A byte as text; a space alone is shown as a visible mark."""
    names = {0x0D: "\\r", 0x0A: "\\n", 0x1B: "ESC", 0x20: "\u2423" if alone else " "}
    if byte in names:
        return names[byte]
    return chr(byte) if 0x20 < byte < 0x7F else f"{byte:02X}"


def bursts(frames, gap):
    """Frames grouped where the next starts within `gap` of the last."""
    groups = []
    for frame in frames:
        if groups and frame[0] - groups[-1][-1][0] <= gap:
            groups[-1].append(frame)
        else:
            groups.append([frame])
    return groups


def render(trace, t0, t1, baud, out, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    present = [s for s in SIGNALS if s in trace.changes]
    fig, axes = plt.subplots(len(present), 1, sharex=True, figsize=(10, 1.1 * len(present) + 0.9), dpi=80)
    span = t1 - t0
    scale, unit = (1e3, "ms") if span >= 2e-3 else (1e6, "\u00b5s")
    frame = 10.0 / baud
    for ax, name in zip(axes, present):
        times, levels = trace.window(name, t0, t1)
        ax.step([(t - t0) * scale for t in times], levels, where="post", color="tab:blue", linewidth=1.2)
        ax.set_ylim(-0.3, 1.9 if name == "UART0_TX" else 1.3)
        ax.set_yticks([0, 1])
        ax.set_ylabel(name, rotation=0, ha="right", va="center")
        ax.grid(axis="x", alpha=0.3)
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
        if name != "UART0_TX":
            continue
        frames = decode_uart(trace.changes[name], baud, t0, t1)
        per_byte = span / frame < 60
        groups = [[f] for f in frames] if per_byte else bursts(frames, 1.5 * frame)
        for group in groups:
            text = "".join(label(b, per_byte) for _, b in group)
            middle = (group[0][0] + group[-1][0] + frame) / 2
            ax.text((middle - t0) * scale, 1.25, text, ha="center", va="bottom", fontsize=8, family="monospace")
    axes[-1].set_xlabel(f"board time from {t0:g} s ({unit})")
    if title:
        fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("vcd")
    ap.add_argument("--from", dest="t0", type=float, default=0.0, help="window start, board seconds")
    ap.add_argument("--to", dest="t1", type=float, required=True, help="window end, board seconds")
    ap.add_argument("--out", required=True, help="PNG file to write")
    ap.add_argument("--baud", type=int, default=115200, help="UART0_TX line rate (8N1)")
    ap.add_argument("--title", default="")
    ap.add_argument("--print-bytes", action="store_true", help="write the decoded UART0_TX bytes to stdout")
    args = ap.parse_args()
    if args.t1 <= args.t0:
        ap.error("--to must be later than --from")
    try:
        trace = Trace(args.vcd)
    except (OSError, ValueError) as e:
        print(f"trace_plot: {e}", file=sys.stderr)
        return 2
    render(trace, args.t0, args.t1, args.baud, args.out, args.title)
    if args.print_bytes and "UART0_TX" in trace.changes:
        data = bytes(b for _, b in decode_uart(trace.changes["UART0_TX"], args.baud, args.t0, args.t1))
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
