#!/usr/bin/env python3
"""Whole-process wall time of each program against its floor, side by side.

For every pair (floor, program) hyperfine runs both commands in one
invocation, in the same scratch directory (the tables are written there on
every run), and the ratio of the two medians is reported. The pairs are
measured in several rounds, one after the other, and the table shows each
round and the median ratio over the rounds, with the load average before and
after: the machine is shared, so a round under load shows as such.

  whole_process.py --work DIR [--rounds R] [--runs N] [--warmup W]
                   NAME=FLOOR,PROGRAM [NAME=FLOOR,PROGRAM ...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


class Failure(Exception):
    """A measurement that could not be made; one line naming what and why."""


def measure(work, floor, program, runs, warmup):
    out = os.path.join(work, "hyperfine.json")
    try:
        subprocess.run(
            ["hyperfine", "-N", "--warmup", str(warmup), "--runs", str(runs),
             "--style", "none", "--export-json", out, floor, program],
            cwd=work, check=True, stdout=subprocess.DEVNULL)
    except FileNotFoundError:
        raise Failure("hyperfine not found on PATH (Debian: apt-get install hyperfine)") from None
    except subprocess.CalledProcessError as e:
        raise Failure(f"hyperfine failed with status {e.returncode} on {floor} and {program}") from None
    try:
        with open(out) as f:
            results = json.load(f)["results"]
        return [(r["median"], r["user"], r["system"]) for r in results]
    except OSError as e:
        raise Failure(f"{out}: cannot be read: {e.strerror or e}") from None
    except (ValueError, KeyError, TypeError) as e:
        raise Failure(f"{out}: not hyperfine's JSON report ({e})") from None


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        print(f"whole_process.py: {message} (whole_process.py --help shows the usage)", file=sys.stderr)
        sys.exit(1)


def main():
    parser = _Parser(description="Whole-process wall time of each program against its floor.")
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("pairs", nargs="+")
    args = parser.parse_args()
    try:
        os.makedirs(args.work, exist_ok=True)
    except OSError as e:
        print(f"whole_process.py: {args.work}: cannot be the work directory: {e.strerror or e}", file=sys.stderr)
        return 1

    pairs = []
    for pair in args.pairs:
        name, _, commands = pair.partition("=")
        floor, _, program = commands.partition(",")
        if not (name and floor and program):
            print(f"whole_process.py: {pair!r} is not NAME=FLOOR,PROGRAM", file=sys.stderr)
            return 1
        pairs.append((name, os.path.abspath(floor), os.path.abspath(program)))
    try:
        return report(args, pairs)
    except Failure as e:
        print(f"whole_process.py: {e}", file=sys.stderr)
        return 1


def report(args, pairs):
    print(f"hyperfine -N --warmup {args.warmup} --runs {args.runs}, "
          f"{args.rounds} rounds, load average {load()} at the start")
    print()
    print("| program | round | floor median | program median | ratio | difference | "
          "floor user+sys | program user+sys |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|", flush=True)
    ratios = {name: [] for name, _, _ in pairs}
    cpu_ratios = {name: [] for name, _, _ in pairs}
    for r in range(1, args.rounds + 1):
        for name, floor, program in pairs:
            (fm, fu, fs), (pm, pu, ps) = measure(args.work, floor, program, args.runs, args.warmup)
            ratios[name].append(pm / fm)
            cpu_ratios[name].append((pu + ps) / (fu + fs))
            print(f"| `{name}` | {r} | {fm * 1e3:.2f} ms | {pm * 1e3:.2f} ms | {pm / fm:.2f} | "
                  f"{(pm - fm) * 1e3:+.2f} ms | "
                  f"{(fu + fs) * 1e3:.2f} ms | {(pu + ps) * 1e3:.2f} ms |", flush=True)
    print()
    print(f"load average {load()} at the end")
    print()
    # Under load the wall times queue for a CPU in steps of the scheduler's
    # tick; the CPU time (user + system) of the same runs is shown beside them.
    print("| program | median wall-time ratio over the rounds | lowest | highest | "
          "median CPU-time ratio |")
    print("|---|---:|---:|---:|---:|")
    for name, _, _ in pairs:
        r = ratios[name]
        print(f"| `{name}` | {statistics.median(r):.2f} | {min(r):.2f} | {max(r):.2f} | "
              f"{statistics.median(cpu_ratios[name]):.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
