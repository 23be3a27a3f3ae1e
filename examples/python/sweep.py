"""A temperature sweep from Python: FLEX at each temperature (each started
from the one before), the d_x2y2 pairing eigenvalue lambda(T), where it
crosses 1, and a picture of lambda against T.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/sweep.py [--out lambda_T.png]

Options: --L (16), --N (256), --U (4.0), --n (0.85), --tp (-0.25),
--temperatures (0.1 0.07 0.05 0.035 0.025 0.018 0.014), --threads (1; 0 is
OpenMP's default: on grids this small one thread is the fastest),
--out (sweep_lambda.png). A 16 x 16 lattice is far from the large-L limit:
the T_c it gives is the small lattice's.
"""

import argparse
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import numcore  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--L", type=int, default=16)
    ap.add_argument("--N", type=int, default=256)
    ap.add_argument("--U", type=float, default=4.0)
    ap.add_argument("--n", type=float, default=0.85)
    ap.add_argument("--tp", type=float, default=-0.25)
    ap.add_argument("--temperatures", type=float, nargs="+", default=[0.1, 0.07, 0.05, 0.035, 0.025, 0.018, 0.014])
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--out", default="sweep_lambda.png")
    a = ap.parse_args()

    model = dict(L=a.L, N=a.N, U=a.U, n=a.n, tp=a.tp, threads=a.threads)
    print("%6s %10s %5s %8s %9s %9s %7s" % ("T", "mu", "iter", "stoner", "lambda_d", "l_s_ext", "seconds"))
    solutions, pairings, previous = [], [], None
    for T in a.temperatures:
        began = time.perf_counter()
        start = None if previous is None else numcore.flex.warm_start(previous, T=T)
        sol = numcore.flex.solve(T=T, start=start, **model)
        if not sol.converged:
            raise SystemExit("T = %g: %s after %d iterations" % (T, sol.stop_reason, sol.iterations))
        pairing = numcore.eliashberg.solve(sol, ["d_x2y2", "s_ext"], threads=a.threads)
        print("%6.3f %10.6f %5d %8.5f %9.5f %9.5f %7.2f" % (
            T, sol.mu, sol.iterations, sol.stoner, pairing["d_x2y2"].eigenvalue, pairing["s_ext"].eigenvalue,
            time.perf_counter() - began))
        solutions.append(sol)
        pairings.append(pairing)
        previous = sol

    tc = numcore.eliashberg.find_tc(pairings, channel="d_x2y2")
    print("T_c(d_x2y2) = %.5f" % tc.temperature if tc.bracketed else "T_c(d_x2y2): " + tc.note)

    fig, ax = plt.subplots(figsize=(6, 4.5))
    for channel, marker in (("d_x2y2", "o"), ("s_ext", "s")):
        ax.plot(a.temperatures, [p[channel].eigenvalue for p in pairings], marker=marker, label=channel)
    ax.axhline(1.0, color="grey", lw=0.8, ls="--")
    if tc.bracketed:
        ax.axvline(tc.temperature, color="C3", lw=0.8, label="T_c = %.4f" % tc.temperature)
    ax.set_xscale("log")
    ax.set_xlabel("T / t")
    ax.set_ylabel("leading eigenvalue lambda")
    ax.set_title("FLEX %d x %d, N = %d, U = %g, n = %g, t' = %g" % (a.L, a.L, a.N, a.U, a.n, a.tp))
    ax.legend()
    fig.tight_layout()
    fig.savefig(a.out, dpi=100)
    print("picture written to", a.out)


if __name__ == "__main__":
    main()
