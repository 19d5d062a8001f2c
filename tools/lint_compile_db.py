#!/usr/bin/env python3
"""Writes the compile databases that tools/lint.sh hands to clang-tidy.

host:   the host build's entries for the project's own sources (not the
        generated ones under the build directory).
target: the cross build's C++ entries rewritten for clang: GCC-only flags
        dropped, --target for the Cortex-M4 and the toolchain's headers added.
"""
import json
import os
import shlex
import subprocess
import sys

GCC_ONLY = ("-fcallgraph-info", "-fno-use-cxa-atexit", "-fstack-usage")


def own_sources(entries, build_dir):
    build_dir = os.path.abspath(build_dir)
    return [e for e in entries if not os.path.abspath(e["file"]).startswith(build_dir)
            and e["file"].endswith((".cpp", ".cc"))]


def arm_system_includes():
    out = subprocess.run(["arm-none-eabi-g++", "-xc++", "-E", "-v", "/dev/null"],
                         capture_output=True, text=True).stderr.splitlines()
    start = out.index("#include <...> search starts here:") + 1
    end = out.index("End of search list.")
    return [p.strip() for p in out[start:end]]


def rewrite_for_clang(entry, includes):
    args = shlex.split(entry["command"])
    args = ["clang++", "--target=arm-none-eabi"] + [a for a in args[1:] if not a.startswith(GCC_ONLY)]
    for inc in includes:
        args += ["-isystem", inc]
    return dict(entry, command=shlex.join(args))


def write(db, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(db, f, indent=1)


def main():
    host_db, target_db, out = sys.argv[1:4]
    host = json.load(open(host_db))
    write(own_sources(host, os.path.dirname(host_db)), os.path.join(out, "host"))
    includes = arm_system_includes()
    target = json.load(open(target_db))
    write([rewrite_for_clang(e, includes) for e in own_sources(target, os.path.dirname(target_db))],
          os.path.join(out, "target"))


if __name__ == "__main__":
    main()
