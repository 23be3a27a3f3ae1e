"""64 x 64, U = 4, n = 0.85, t' = 0 at T = 0.01: the DLR against the uniform grid.

The DLR is warm-started down a temperature ladder from T = 0.04; the uniform
grid at each N given on the command line starts from the DLR solution (a cold
start at this temperature can settle at the held fixed point). Prints mu,
chi_s max and lambda_d with wall times and the peak resident memory so far.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/dlr_uniform_low_t.py 4096 8192

N = 8192 needs about 15 GiB.
"""

import resource
import sys
import time

import numcore

MODEL = dict(L=64, U=4.0, n=0.85, tp=0.0, threads=1, tolerance=1e-10, density_tolerance=1e-12)
LADDER = [0.04, 0.035, 0.03, 0.027, 0.024, 0.021, 0.018, 0.016, 0.014, 0.012, 0.01]


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    began = time.perf_counter()
    dlr = None
    for T in LADDER:
        dlr = numcore.flex.solve(T=T, basis="dlr", eps=1e-10, start=dlr, **MODEL)
        if not dlr.converged:
            raise SystemExit("DLR at T = %g: %s" % (T, dlr.stop_reason))
    ladder = time.perf_counter() - began
    t0 = time.perf_counter()
    pd = numcore.eliashberg.solve(dlr, ["d_x2y2"], tolerance=1e-12, threads=1)
    print("DLR r = %d: mu = %.12f chi_s max = %.10f lambda_d = %.10f; ladder %.1f s, pairing %.1f s, peak %.0f MiB"
          % (dlr.g.shape[0], dlr.mu, dlr.chi_s_max, pd["d_x2y2"].eigenvalue, ladder, time.perf_counter() - t0,
             peak_mib()), flush=True)
    for N in (int(a) for a in sys.argv[1:]):
        t0 = time.perf_counter()
        u = numcore.flex.solve(T=LADDER[-1], N=N, start=dlr, **MODEL)
        t1 = time.perf_counter()
        pu = numcore.eliashberg.solve(u, ["d_x2y2"], tolerance=1e-12, threads=1)
        print("uniform N = %d: mu = %.12f chi_s max = %.10f lambda_d = %.10f; %d iterations, solve %.1f s, "
              "pairing %.1f s, peak %.0f MiB" % (N, u.mu, u.chi_s_max, pu["d_x2y2"].eigenvalue, u.iterations,
                                                t1 - t0, time.perf_counter() - t1, peak_mib()), flush=True)
        del u, pu


if __name__ == "__main__":
    main()
