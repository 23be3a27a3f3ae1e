#!/bin/sh
# The uniform Matsubara grid (N = 2048) and the DLR (eps = 1e-10) on the same
# input, side by side in one run: 64 x 64, T = 0.03, U = 4, n = 0.85, t' = 0,
# the whole solve plus the d_x2y2 pairing eigenvalue, each as one run of the
# flex program. Prints wall time, CPU time and peak resident memory of each
# (GNU time), and mu, chi_s max and lambda_d read back from the results files
# at full precision (Debian's Python with h5py).
#
#   bench/dlr_against_uniform.sh [flex program] [threads] [N]
#   (defaults: build/release/apps/flex/flex, 2, 2048)
#
# The uniform grid at N = 2048 needs about 2.6 GiB and minutes. Both runs use
# the program's default OMP_WAIT_POLICY (passive) unless the environment sets
# one. The load average before and after is printed: on a shared machine
# quote the ratio of the two runs, made together, not the absolute times.
set -eu
flex=$(realpath "${1:-build/release/apps/flex/flex}")
threads=${2:-2}
frequencies=${3:-2048}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

write_input() { # name, grid lines
    cat > "$work/$1.toml" <<IN
[model]
U = 4.0
n = 0.85
[grid]
L = 64
T = 0.03
$2
[solver]
tol = 1e-8
threads = $threads
[eliashberg]
enabled = true
channels = ["d_x2y2"]
[output]
file = "$1.h5"
pictures = false
IN
}
write_input uniform "basis = \"matsubara\"
N = $frequencies"
write_input dlr "basis = \"dlr\"
eps = 1e-10"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in uniform dlr; do
    (cd "$work" && /usr/bin/time -f "$name: wall %e s, CPU %U s user + %S s system, peak RSS %M KiB" \
        "$flex" "$name.toml" --quiet 2> "$name.time" > /dev/null) || {
        echo "$name: the flex program failed:" >&2
        cat "$work/$name.time" >&2
        exit 1
    }
    tail -n 1 "$work/$name.time"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

"$python" - "$work" <<'PY'
import sys
import h5py

def read(path):
    with h5py.File(path, "r") as f:
        g = f["T_0.03"]
        return (g.attrs["mu"], g.attrs["chi_s_max"], g["eliashberg"].attrs["lambda_d_x2y2"],
                int(g.attrs["iterations"]), int(g.attrs["converged"]))

work = sys.argv[1]
u = read(work + "/uniform.h5")
d = read(work + "/dlr.h5")
for name, v in (("uniform", u), ("dlr", d)):
    print(f"{name}: mu {v[0]:.13f}  chi_s max {v[1]:.10f}  lambda_d {v[2]:.12f}  iterations {v[3]}  converged {v[4]}")
print(f"dlr - uniform: mu {d[0] - u[0]:.3e}  chi_s max {(d[1] - u[1]) / u[1]:.3e} (relative)  "
      f"lambda_d {(d[2] - u[2]) / u[2]:.3e} (relative)")
PY
