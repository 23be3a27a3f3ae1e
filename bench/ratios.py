#!/usr/bin/env python3
"""Median CPU times from a Google Benchmark JSON file of fft_bench, as a
Markdown table of ratios against FFTW_MEASURE (ours / FFTW, so above 1 means
slower). CPU time rather than wall time: on a shared machine it is the less
disturbed of the two by other processes."""

import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    with open(path) as f:
        report = json.load(f)
    out = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b["cpu_time"] * UNIT_NS[b["time_unit"]]
    return report.get("context", {}), out


def main():
    context, t = medians(sys.argv[1])
    print(f"{context.get('num_cpus', '?')} CPUs; median CPU time per call (ns)")
    print()
    print("| transform | size | ours, table held | ours, table rebuilt "
          "| FFTW_ESTIMATE | FFTW_MEASURE | held / MEASURE | rebuilt / MEASURE |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    rows = []
    for count in (16, 64, 1024, 1 << 16, 1 << 20):
        rows.append(("1D", f"{count}", f"numcore_1d_held/{count}", f"numcore_1d_rebuild/{count}",
                     f"fftw_1d_estimate/{count}", f"fftw_1d_measure/{count}"))
    rows.append(("2D", "8x8", "numcore_2d_8x8_held", "numcore_2d_8x8_rebuild",
                 "fftw_2d_8x8_estimate", "fftw_2d_8x8_measure"))
    for kind, size, held, rebuilt, est, meas in rows:
        if meas not in t:
            continue
        print(f"| {kind} | {size} | {t[held]:.1f} | {t[rebuilt]:.1f} | {t[est]:.1f} | {t[meas]:.1f} "
              f"| {t[held] / t[meas]:.2f} | {t[rebuilt] / t[meas]:.2f} |")


if __name__ == "__main__":
    main()
