#!/usr/bin/env python3
"""Cost against size from a Google Benchmark JSON file of sizes_bench: a
Markdown table of median CPU times, least-squares exponents of time against
L (at N = 16) and against N (at L = 16 and 32), and a log-log picture.

usage: /usr/bin/python3 bench/sizes_scaling.py sizes_bench.json picture.png
(Debian's python3-matplotlib and python3-numpy.)"""

import json
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    import numpy as np
except Exception as e:  # absent or broken: the same advice
    print(f"sizes_scaling.py: {sys.executable} cannot draw ({e}); "
          "run it with /usr/bin/python3 after apt-get install python3-matplotlib python3-numpy", file=sys.stderr)
    sys.exit(2)

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
PARTS = [
    ("BM_BosonicFields", "bosonic fields (Lindhard sum, RPA)"),
    ("BM_BosonFieldToRealSpaceAndTime", "one bosonic field to real space and time"),
    ("BM_SelfEnergyStep", "self-energy and Dyson step"),
]


class ReportError(Exception):
    """A report that cannot be read; names the file and the reason."""


def medians(path):
    try:
        with open(path) as f:
            report = json.load(f)
        times = {}
        for b in report["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name, side, count = b["run_name"].split("/")[:3]
            times[(name, int(side), int(count))] = b["cpu_time"] * UNIT_MS[b["time_unit"]]
        return report.get("context", {}), times
    except OSError as e:
        raise ReportError(f"{path}: cannot be read: {e.strerror or e}") from None
    except (KeyError, TypeError, AttributeError) as e:
        raise ReportError(f"{path}: not a Google Benchmark report of sizes_bench (no {e})") from None
    except ValueError as e:  # bad JSON, or a name without /L/N
        raise ReportError(f"{path}: not a JSON report of sizes_bench: {e}") from None


def slope(xs, ys):
    if len(xs) < 2:
        return float("nan")
    return float(np.polyfit(np.log(xs), np.log(ys), 1)[0])


def series(times, part, fixed, vary):
    """Points of one part with L or N fixed: vary is 'L' or 'N'."""
    pts = sorted((s if vary == "L" else n, t) for (p, s, n), t in times.items()
                 if p == part and (n if vary == "L" else s) == fixed)
    return [x for x, _ in pts], [t for _, t in pts]


def main():
    if len(sys.argv) != 3:
        print("usage: sizes_scaling.py sizes_bench.json picture.png", file=sys.stderr)
        return 1
    try:
        context, times = medians(sys.argv[1])
    except ReportError as e:
        print(f"sizes_scaling.py: {e}", file=sys.stderr)
        return 1
    sizes = sorted({(s, n) for (_, s, n) in times})
    print(f"{context.get('num_cpus', '?')} CPUs, load average {context.get('load_avg', '?')}; "
          "median CPU time per call (ms)")
    print()
    print("| L | N | " + " | ".join(label for _, label in PARTS) + " | bosonic fields / rest |")
    print("|---:|---:|" + "---:|" * (len(PARTS) + 1))
    for s, n in sizes:
        cells = [times.get((p, s, n)) for p, _ in PARTS]
        text = ["" if c is None else f"{c:.3g}" for c in cells]
        rest = None
        if cells[0] is not None and cells[1] is not None and cells[2] is not None:
            # the step transforms three fields to time (bubble, exchange, G0) besides its own
            rest = cells[0] / (2 * cells[1] + cells[2])
        print(f"| {s} | {n} | " + " | ".join(text) + f" | {'' if rest is None else f'{rest:.3g}'} |")
    print()
    print("| part | exponent in L (N = 16) | exponent in N (L = 16) | exponent in N (L = 32) |")
    print("|---|---:|---:|---:|")
    for p, label in PARTS:
        el = slope(*series(times, p, 16, "L"))
        e16 = slope(*series(times, p, 16, "N"))
        e32 = slope(*series(times, p, 32, "N"))
        print(f"| {label} | {el:.2f} | {e16:.2f} | {e32:.2f} |")

    fig, (ax_l, ax_n) = plt.subplots(1, 2, figsize=(11, 4.5))
    for (p, label), colour in zip(PARTS, ["tab:red", "tab:blue", "tab:green"]):
        xs, ys = series(times, p, 16, "L")
        ax_l.loglog(xs, ys, "o-", color=colour, label=f"{label} (slope {slope(xs, ys):.2f})")
        xs, ys = series(times, p, 32, "N")
        ax_n.loglog(xs, ys, "o-", color=colour, label=f"{label} (slope {slope(xs, ys):.2f})")
    ax_l.set_xlabel("lattice side L  (N = 16)")
    ax_n.set_xlabel("fermionic frequency count N  (L = 32)")
    for ax in (ax_l, ax_n):
        ax.set_ylabel("CPU time per call (ms)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    for ax in (ax_l, ax_n):
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax_l.set_xticks([8, 16, 32, 64], ["8", "16", "32", "64"])
    ax_n.set_xticks([16, 32, 64, 128, 256], ["16", "32", "64", "128", "256"])
    fig.suptitle("Cost against size of the fluctuation-exchange step's parts")
    fig.tight_layout()
    try:
        fig.savefig(sys.argv[2], dpi=120)
    except OSError as e:
        print(f"sizes_scaling.py: {sys.argv[2]}: cannot write: {e.strerror or e}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
