#!/bin/sh
# The DLR's cutoff omega_max against the uniform grid: mu and max chi_s of one
# small case (8 x 8, t = 1, n = 0.9) at several omega_max, U and T, beside the
# uniform grid with N = 1024. Usage: bench/validation_omega_max.sh path/to/flex
# (prints one line per run; docs/validation.md quotes them).
set -eu
flex=${1:?give the flex program}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/base.toml" <<TOML
[model]
t = 1.0
n = 0.9
U = 2.0
[grid]
L = 8
T = 0.1
[solver]
tolerance = 1e-10
max_iterations = 1000
[output]
file = "$work/out.h5"
pictures = false
TOML
run() {
    label=$1; shift
    line=$("$flex" "$work/base.toml" "$@" 2>&1 | grep -E 'converged|not converged|held|error|flex:' | grep -v 'results in' | tail -1) || true
    printf '%-40s %s\n' "$label" "$line"
}
for U in 2 4; do
  for T in 0.1 0.05; do
    run "U=$U T=$T uniform N=1024" --set model.U=$U --set grid.T=$T --set grid.basis=matsubara --set grid.N=1024
    for w in 0.1 0.5 1 2 4 6 8 10 12 16 24; do
      run "U=$U T=$T dlr omega_max=$w" --set model.U=$U --set grid.T=$T --set grid.omega_max=$w
    done
  done
done
