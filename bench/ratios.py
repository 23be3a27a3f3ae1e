#!/usr/bin/env python3
"""Median CPU times from Google Benchmark JSON files of fft_bench, as Markdown
tables of ratios against FFTW_MEASURE (ours / FFTW, so above 1 means slower).
CPU time rather than wall time: on a shared machine it is the less disturbed
of the two by other processes.

    ratios.py RUN.json [RUN.json ...]

With one file the tables show that run's medians. With several (separate
processes, e.g. interleaved with other work), every ratio is formed within
each run and the tables show the median of those per-run ratios, with their
range, next to the median times over the runs."""

import json
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SIZES = (16, 64, 1024, 1 << 16, 1 << 20)
MIXED_SIZES = (24, 48, 96, 120, 1000, 2187, 3125)
SQUARE_SIDES = (24, 32, 48, 64, 96)


class ReportError(Exception):
    """A report that cannot be read; names the file and the reason."""


def medians(path):
    try:
        with open(path) as f:
            report = json.load(f)
        out = {}
        for b in report["benchmarks"]:
            if b.get("aggregate_name") == "median":
                out[b["run_name"]] = b["cpu_time"] * UNIT_NS[b["time_unit"]]
        return report.get("context", {}), out
    except OSError as e:
        raise ReportError(f"{path}: cannot be read: {e.strerror or e}") from None
    except ValueError as e:
        raise ReportError(f"{path}: not a JSON report: {e}") from None
    except (KeyError, TypeError, AttributeError) as e:
        raise ReportError(f"{path}: not a Google Benchmark report (no {e})") from None


def lines():
    """(kind, size, suffix of the 1D/2D benchmark names, FFTW_MEASURE name)."""
    out = [("1D", f"{c}", f"numcore_1d_{{}}/{c}", f"fftw_1d_estimate/{c}", f"fftw_1d_measure/{c}") for c in SIZES]
    out.append(("2D", "8x8", "numcore_2d_8x8_{}", "fftw_2d_8x8_estimate", "fftw_2d_8x8_measure"))
    return out


def median_time(runs, name):
    values = [t[name] for t in runs if name in t]
    return statistics.median(values) if values else None


def ratio(runs, num, den):
    """Median and range of the per-run ratios num/den."""
    values = [t[num] / t[den] for t in runs if num in t and den in t]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def fmt_time(x):
    return "" if x is None else f"{x:.1f}"


def fmt_ratio(r, several):
    if r is None:
        return ""
    if several:
        return f"{r[0]:.2f} ({r[1]:.2f}–{r[2]:.2f})"
    return f"{r[0]:.2f}"


def main():
    if len(sys.argv) < 2:
        print("usage: ratios.py RUN.json [RUN.json ...]", file=sys.stderr)
        return 1
    try:
        contexts, runs = zip(*(medians(p) for p in sys.argv[1:]))
    except ReportError as e:
        print(f"ratios.py: {e}", file=sys.stderr)
        return 1
    several = len(runs) > 1
    context = contexts[0]
    print(f"{context.get('num_cpus', '?')} CPUs; FFT path in use: {context.get('fft_path', '?')}; "
          f"{len(runs)} run(s); median CPU time per call (ns)"
          + ("; ratios: median of the per-run ratios (range)" if several else ""))
    print()
    print("| transform | size | ours, table held | ours, table rebuilt "
          "| FFTW_ESTIMATE | FFTW_MEASURE | held / MEASURE | rebuilt / MEASURE |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for kind, size, ours, est, meas in lines():
        if median_time(runs, meas) is None:
            continue
        held, rebuilt = ours.format("held"), ours.format("rebuild")
        print(f"| {kind} | {size} | {fmt_time(median_time(runs, held))} | {fmt_time(median_time(runs, rebuilt))} "
              f"| {fmt_time(median_time(runs, est))} | {fmt_time(median_time(runs, meas))} "
              f"| {fmt_ratio(ratio(runs, held, meas), several)} | {fmt_ratio(ratio(runs, rebuilt, meas), several)} |")

    # Table held, on each path.
    if any(ours.format("held_scalar") in t for t in runs for _, _, ours, _, _ in lines()):
        print()
        print("Table held, by path (ratio to FFTW_MEASURE):")
        print()
        print("| transform | size | scalar | sse2 | in use | scalar / in use |")
        print("|---|---|---:|---:|---:|---:|")
        for kind, size, ours, _, meas in lines():
            scalar, sse2, held = ours.format("held_scalar"), ours.format("held_sse2"), ours.format("held")
            print(f"| {kind} | {size} | {fmt_ratio(ratio(runs, scalar, meas), several)} "
                  f"| {fmt_ratio(ratio(runs, sse2, meas), several)} | {fmt_ratio(ratio(runs, held, meas), several)} "
                  f"| {fmt_ratio(ratio(runs, scalar, held), several)} |")

    # The parts that are not butterflies.
    if any(f"numcore_twiddle_table/{c}" in t for t in runs for c in SIZES):
        print()
        print("Twiddle table build and scalar bit reversal, against the scalar transform (table held):")
        print()
        print("| size | table build (ns) | table / scalar transform | bit reversal (ns) | reversal / scalar transform |")
        print("|---|---:|---:|---:|---:|")
        for c in SIZES:
            table, rev, scalar = f"numcore_twiddle_table/{c}", f"numcore_bit_reverse_scalar/{c}", f"numcore_1d_held_scalar/{c}"
            print(f"| {c} | {fmt_time(median_time(runs, table))} | {fmt_ratio(ratio(runs, table, scalar), several)} "
                  f"| {fmt_time(median_time(runs, rev))} | {fmt_ratio(ratio(runs, rev, scalar), several)} |")

    # Lengths with factors 3 and 5, and square lattices, against FFTW_MEASURE.
    if any(f"numcore_mixed_1d_held/{c}" in t for t in runs for c in MIXED_SIZES):
        print()
        print("Lengths 2^a 3^b 5^c and square lattices (ratio to FFTW_MEASURE):")
        print()
        print("| transform | size | ours, table held (ns) | FFTW_MEASURE (ns) | held / MEASURE "
              "| rebuilt / MEASURE | scalar / MEASURE | sse2 / MEASURE |")
        print("|---|---|---:|---:|---:|---:|---:|---:|")
        for c in MIXED_SIZES:
            meas = f"fftw_1d_measure/{c}"
            name = f"numcore_mixed_1d_{{}}/{c}"
            print(f"| 1D | {c} | {fmt_time(median_time(runs, name.format('held')))} | {fmt_time(median_time(runs, meas))} "
                  f"| {fmt_ratio(ratio(runs, name.format('held'), meas), several)} "
                  f"| {fmt_ratio(ratio(runs, name.format('rebuild'), meas), several)} "
                  f"| {fmt_ratio(ratio(runs, name.format('held_scalar'), meas), several)} "
                  f"| {fmt_ratio(ratio(runs, name.format('held_sse2'), meas), several)} |")
        for side in SQUARE_SIDES:
            meas = f"fftw_square_measure/{side}"
            held, scalar = f"numcore_square_held/{side}", f"numcore_square_held_scalar/{side}"
            sse2 = f"numcore_square_held_sse2/{side}"
            print(f"| 2D | {side}x{side} | {fmt_time(median_time(runs, held))} | {fmt_time(median_time(runs, meas))} "
                  f"| {fmt_ratio(ratio(runs, held, meas), several)} |  | {fmt_ratio(ratio(runs, scalar, meas), several)} "
                  f"| {fmt_ratio(ratio(runs, sse2, meas), several)} |")

    # Where the buffers lie: data (and table) at byte offsets past a page.
    placed = sorted({name.split("/", 1)[1] for t in runs for name in t if name.startswith("numcore_1d_placed/")},
                    key=lambda a: [int(x) for x in a.split("/")])
    if placed:
        print()
        print("Data and table at byte offsets past a page (count/data offset/table offset), "
              "ratio to FFTW_MEASURE on data at the same offset:")
        print()
        print("| placement | in use (ns) | sse2 (ns) | FFTW (ns) | in use / FFTW | sse2 / FFTW |")
        print("|---|---:|---:|---:|---:|---:|")
        for args in placed:
            count, data_offset, _ = args.split("/")
            ours, sse2 = f"numcore_1d_placed/{args}", f"numcore_1d_placed_sse2/{args}"
            fftw = f"fftw_1d_placed/{count}/{data_offset}"
            print(f"| {args} | {fmt_time(median_time(runs, ours))} | {fmt_time(median_time(runs, sse2))} "
                  f"| {fmt_time(median_time(runs, fftw))} | {fmt_ratio(ratio(runs, ours, fftw), several)} "
                  f"| {fmt_ratio(ratio(runs, sse2, fftw), several)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
