#!/usr/bin/env python3
"""Two threads against one, from a Google Benchmark JSON report of dlr_bench
run with repetitions (not aggregates only), random interleaving and the
process's CPU time (the benchmarks named below measure it).

    speedup.py RUN.json

Per repetition, for every benchmark with an Arg of 1 and of 2:

    speed-up = wall(1) / wall(2) = 2 * busy / stretch

    busy     = cpu(2) / (2 wall(2)), the share of the two threads' time spent
               working: below 1 by the time one waits for the other (serial
               parts, loop ends, a sleeping thread's wake-up);
    stretch  = cpu(2) / cpu(1), how much more CPU time the same work takes on
               two threads: above 1 where the two cores share a limit (memory
               bandwidth, the clock of a shared machine).

DlrIteration's loop alone (its counters loop_ms and loop_cpu_ms, without
the solve's set-up and end) gets a row of its own when the report has them.
The medians and quartiles over the repetitions are printed; the product of
the medians need not equal the median of the products."""

import json
import statistics
import sys

UNIT_S = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
NAMES = ("DlrFloor", "DlrFloorExchange", "DlrMap", "DlrIteration")
# DlrIteration's counters for its loop alone (the solve's set-up and end left
# out), a row of their own.
LOOP = "DlrIteration, loop"


def load(path):
    """{(name, threads): {repetition: (wall s, cpu s)}} of the report at path."""
    try:
        with open(path) as f:
            report = json.load(f)
    except OSError as e:
        sys.exit(f"speedup.py: {path}: cannot be read: {e.strerror or e}")
    except ValueError as e:
        sys.exit(f"speedup.py: {path}: not a JSON report: {e}")
    runs = {}
    unsplit = set()
    for b in report.get("benchmarks", []):
        if b.get("run_type") != "iteration":
            continue
        parts = b["name"].split("/")
        if parts[0] not in NAMES or len(parts) < 2:
            continue
        unit = UNIT_S[b["time_unit"]]
        wall = b["real_time"] * unit
        # DlrIteration reports per FLEX iteration: its wall time is manual
        # and its CPU time a counter in ms; the others measure the process's
        # CPU time themselves. A report from before either (the main
        # thread's CPU time alone) cannot be split.
        if "cpu_ms" in b:
            cpu = b["cpu_ms"] * 1e-3
        elif "process_time" in parts:
            cpu = b["cpu_time"] * unit
        else:
            unsplit.add(b["run_name"])
            continue
        repetition = b.get("repetition_index", 0)
        runs.setdefault((parts[0], int(parts[1])), {})[repetition] = (wall, cpu)
        if "loop_ms" in b and "loop_cpu_ms" in b:
            runs.setdefault((LOOP, int(parts[1])), {})[repetition] = (b["loop_ms"] * 1e-3, b["loop_cpu_ms"] * 1e-3)
    for name in sorted(unsplit):
        print(f"speedup.py: {path}: {name} holds no process CPU time, left out", file=sys.stderr)
    if not runs:
        sys.exit(f"speedup.py: {path}: holds none of {', '.join(NAMES)} with the process's CPU time")
    return runs


def quartiles(values):
    v = sorted(values)
    n = len(v)
    return statistics.median(v), v[n // 4], v[(3 * n) // 4]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs = load(sys.argv[1])
    print("| | 1 thread | 2 threads | speed-up | busy | stretch | repetitions |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name in NAMES + (LOOP,):
        one, two = runs.get((name, 1)), runs.get((name, 2))
        if not one or not two:
            continue
        reps = sorted(set(one) & set(two))
        speed = [one[i][0] / two[i][0] for i in reps]
        busy = [two[i][1] / (2.0 * two[i][0]) for i in reps]
        stretch = [two[i][1] / one[i][1] for i in reps]
        cells = [f"{m:.2f} ({lo:.2f} to {hi:.2f})" for m, lo, hi in map(quartiles, (speed, busy, stretch))]
        wall1 = statistics.median(one[i][0] for i in reps) * 1e3
        wall2 = statistics.median(two[i][0] for i in reps) * 1e3
        print(f"| {name} | {wall1:.2f} ms | {wall2:.2f} ms | {' | '.join(cells)} | {len(reps)} |")


if __name__ == "__main__":
    main()
