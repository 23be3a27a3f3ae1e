#!/bin/sh
# The DLR's cutoff omega_max against the uniform grid (N = 1024) on 8 x 8
# (t = 1, W = 8): mu and chi_s max at omega_max = factor * W for several U,
# n, T, through bench/dlr_accuracy (the library's solver, no input checks in
# front of it, so cutoffs below the rule of numcore/validate run too).
# Usage: bench/dlr_omega_max_scan.sh path/to/dlr_accuracy; docs/validation.md quotes its output.
set -eu
acc=${1:?give the dlr_accuracy program}
for case in "2 0.9 0.1" "4 0.9 0.05" "8 0.5 0.1" "16 0.5 0.1"; do
    set -- $case
    "$acc" 8 "$3" "$1" "$2" 1024 1e-10 2 | sed -n 2p
    for f in 0.0125 0.0625 0.25 0.5 0.75 1 1.25 1.5 2 3; do
        "$acc" 8 "$3" "$1" "$2" 0 1e-10 "$f" | sed -n 2p | sed "s/^/U = $1, n = $2, T = $3: /"
    done
done
