#!/usr/bin/env python3
"""Measures the compile time of every source of a build: the compiler's CPU time (user + system, its
children included), which stands in for "alone on one core" on a shared machine.

  scripts/compile_times.py build [-j N] [-f REGEX] [-o times.tsv]

Runs each command of <build>/compile_commands.json again, without the compiler cache, writing the object to
a scratch file, so the build folder is left as it was. The build must have been built once: test sources
include the precompiled header it made. Prints "seconds<TAB>source" lines, slowest first, and the sum.
Compare two runs with `join`, or hand -f a pattern to measure a few sources again.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def output_index(args):
    return args.index("-o") + 1


def measure(entry, scratch):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = output_index(args)
    # The precompiled header's own compile writes the .gch the other test sources read: keep its output.
    if not args[out].endswith(".gch"):
        args[out] = os.path.join(scratch, f"{os.getpid()}-{id(entry)}.o")
    proc = subprocess.Popen(args, cwd=entry["directory"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Read to the end before waiting: a compiler with more warnings than the pipe holds would otherwise block.
    stderr = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.stderr.write(f"compile failed: {entry['file']}\n{stderr}")
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=2, help="compiles at once")
    parser.add_argument("-f", default="", help="measure only sources matching this pattern")
    parser.add_argument("-o", help="also write the lines to this file")
    opts = parser.parse_args()

    with open(os.path.join(opts.build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if re.search(opts.f, e["file"])]
    root = os.path.commonpath([e["file"] for e in entries]) if len(entries) > 1 else ""
    # Precompiled headers first: the sources after them read what they write.
    entries.sort(key=lambda e: not e["file"].endswith("cmake_pch.hxx.cxx"))
    pch = [e for e in entries if e["file"].endswith("cmake_pch.hxx.cxx")]
    rest = entries[len(pch):]
    progress = open(opts.o + ".part", "w") if opts.o else None

    def timed(entry):
        t = measure(entry, scratch)
        # A long run's figures so far survive an interruption.
        if progress:
            progress.write(f"{t:.1f}\t{entry['file']}\n")
            progress.flush()
        return t

    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(opts.j) as pool:
        times = list(pool.map(timed, pch))
        times += list(pool.map(timed, rest))

    lines = sorted(((t, os.path.relpath(e["file"], root) if root else e["file"]) for t, e in zip(times, entries)),
                   reverse=True)
    text = "".join(f"{t:.1f}\t{name}\n" for t, name in lines)
    text += f"{sum(times):.1f}\ttotal ({len(times)} compiles)\n"
    sys.stdout.write(text)
    if opts.o:
        with open(opts.o, "w") as f:
            f.write(text)
        progress.close()
        os.remove(opts.o + ".part")


if __name__ == "__main__":
    main()
