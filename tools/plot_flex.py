#!/usr/bin/env python3
"""Pictures of a results file of `flex`.

    python3 tools/plot_flex.py out/flex.h5 [--out DIR] [--quiet]

writes, beside the file (or in DIR), for the file's stem STEM:

  STEM_chi_s.png         static spin susceptibility chi_s(q, i nu_0) over the zone
  STEM_sigma.png         Re and Im Sigma(k, i w_0) over the zone
  STEM_fermi_surface.png -beta G(k, tau = beta/2) over the zone
  STEM_history.png       residual and mu against iteration, per temperature
  STEM_lambda.png        (sweeps with pairing) lambda per channel against T

The maps are of the lowest converged temperature (the last group written when
none converged). Zone maps: Gamma in the centre, kx and ky from -pi to pi, one
cell per grid momentum (the periodic grid rolled, the k = pi row and column
repeated at -pi), no interpolation.

-beta G(k, beta/2) = beta * int dw A(k, w) / (2 cosh(beta w / 2)): the spectral
weight in a window of width ~T around the Fermi level. It is summed from the
stored G(k, i w_n), n >= 0, as
    G(k, beta/2) = 2T sum_n (-1)^n Im[G(k, i w_n) - G0(k, i w_n)] - 1 / (2 cosh(beta xi_k / 2)),
with G0 = 1 / (i w_n - xi_k), xi_k = eps(k) - mu, whose image at beta/2 is added
exactly; the difference falls like 1/w_n^2, so the alternating sum converges.

Any failure: one line naming the file and the reason, exit status 1.
"""

import os
import sys

USAGE = "usage: plot_flex.py RESULTS.h5 [--out DIR] [--quiet]"


class Failure(Exception):
    """A reason to stop, reported in one line."""


def parse_arguments(argv):
    path, out, quiet = None, None, False
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--quiet":
            quiet = True
        elif a == "--out":
            if i + 1 >= len(argv):
                raise Failure("--out needs a folder")
            out = argv[i + 1]
            i += 1
        elif a.startswith("-"):
            raise Failure(f"unknown option {a} ({USAGE})")
        elif path is None:
            path = a
        else:
            raise Failure(f"more than one results file ({USAGE})")
        i += 1
    if path is None:
        raise Failure(USAGE)
    return path, out, quiet


def band(t, tp, side, np):
    k = 2.0 * np.pi * np.arange(side) / side
    kx, ky = np.meshgrid(k, k, indexing="ij")
    return -2.0 * t * (np.cos(kx) + np.cos(ky)) - 4.0 * tp * np.cos(kx) * np.cos(ky)


def centred(field, np):
    """(L, L) over k = 2 pi i / L, i = 0..L-1, to (L+1, L+1) over -pi..pi."""
    side = field.shape[0]
    index = np.arange(-(side // 2), side // 2 + 1) % side
    return field[np.ix_(index, index)]


def zone_map(ax, field, title, label, np, cmap="viridis", centre_zero=False):
    side = field.shape[0]
    values = centred(field, np)
    # Cell edges half a grid step either side of each momentum, in units of pi.
    edges = (np.arange(-(side // 2), side // 2 + 2) - 0.5) * 2.0 / side
    options = {"cmap": cmap, "shading": "flat"}
    if centre_zero:
        limit = float(np.max(np.abs(values))) or 1.0
        options.update(cmap="RdBu_r", vmin=-limit, vmax=limit)
    mesh = ax.pcolormesh(edges, edges, values.T, **options)
    ax.set_xlim(-1, 1)
    ax.set_ylim(-1, 1)
    ax.set_aspect("equal")
    ax.set_xlabel(r"$k_x / \pi$")
    ax.set_ylabel(r"$k_y / \pi$")
    ax.set_title(title)
    ax.figure.colorbar(mesh, ax=ax, label=label)


def shown_group(f):
    """The group the maps show: the lowest converged temperature."""
    names = [n for n in f if n.startswith("T_")]
    if not names:
        raise Failure("no temperature group /T_... in the file")
    converged = [n for n in names if int(f[n].attrs["converged"]) == 1]
    pool = converged or names
    return min(pool, key=lambda n: float(f[n].attrs["T"]))


def lowest(group, name, np):
    """A field at the lowest Matsubara frequency: slice 0 on the uniform grid,
    evaluated from the nodes on the DLR (tools/dlr_eval.py)."""
    if "basis" not in group:
        return group[name][0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import dlr_eval
    if name in ("G", "sigma"):
        return dlr_eval.fermion_at(group, name, 0)
    return dlr_eval.boson_at(group, name, 0)


def fermi_surface_weight(group, t, tp, np):
    """-beta G(k, beta/2) from G(k, i w_n), n >= 0, with the G0 tail exact."""
    if "basis" in group:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import dlr_eval
        beta = float(group.attrs["beta"])
        return -beta * dlr_eval.fermion_at_time(group, "G", 0.5 * beta)
    g = group["G"][()]
    beta = float(group.attrs["beta"])
    mu = float(group.attrs["mu"])
    n_freq, side, _ = g.shape
    xi = band(t, tp, side, np) - mu
    w = (2 * np.arange(n_freq) + 1) * np.pi / beta
    g0 = 1.0 / (1j * w[:, None, None] - xi[None, :, :])
    signs = (-1.0) ** np.arange(n_freq)
    rest = 2.0 / beta * np.tensordot(signs, (g - g0).imag, axes=1)
    g_half = rest - 0.5 / np.cosh(0.5 * beta * xi)
    return -beta * g_half


def draw(path, out, quiet):
    try:
        import h5py
        import numpy as np
    except ImportError as e:
        raise Failure(f"needs h5py and numpy ({e}); Debian: apt-get install python3-h5py python3-numpy")
    if not os.path.isfile(path):
        raise Failure("no such file")
    try:
        f = h5py.File(path, "r")
    except OSError as e:
        raise Failure(f"not a readable HDF5 file ({e})")
    stem = os.path.splitext(os.path.basename(path))[0]
    folder = out if out is not None else (os.path.dirname(path) or ".")
    if not os.path.isdir(folder):
        raise Failure(f"the folder {folder} does not exist")
    written = []

    def save(fig, name):
        target = os.path.join(folder, f"{stem}_{name}.png")
        fig.savefig(target, dpi=100)
        plt.close(fig)
        written.append(target)

    with f:
        try:
            t, tp, U = (float(f.attrs[k]) for k in ("t", "tp", "U"))
            name = shown_group(f)
            group = f[name]
            T = float(group.attrs["T"])
            side = int(f.attrs["L"])
            where = f"U = {U:g}, T = {T:g}, {side} x {side}"
        except KeyError as e:
            raise Failure(f"not a results file of flex: missing {e}")
        # Only now, with a file worth drawing: matplotlib is slow to import.
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise Failure(f"needs matplotlib ({e}); Debian: apt-get install python3-matplotlib")
        try:
            fig, ax = plt.subplots(figsize=(6.5, 5.5))
            zone_map(ax, lowest(group, "chi_s", np), f"static spin susceptibility\n({where})",
                     r"$\chi_s(q, i\nu_0 = 0)$", np, cmap="magma")
            fig.tight_layout()
            save(fig, "chi_s")

            sigma0 = lowest(group, "sigma", np)
            fig, axes = plt.subplots(1, 2, figsize=(12, 5.2))
            zone_map(axes[0], sigma0.real, r"Re $\Sigma(k, i\omega_0)$", r"Re $\Sigma(k, i\omega_0)$", np)
            zone_map(axes[1], sigma0.imag, r"Im $\Sigma(k, i\omega_0)$", r"Im $\Sigma(k, i\omega_0)$", np,
                     cmap="viridis_r")
            fig.suptitle(f"self-energy at the lowest Matsubara frequency ({where})")
            fig.tight_layout()
            save(fig, "sigma")

            fig, ax = plt.subplots(figsize=(6.5, 5.5))
            zone_map(ax, fermi_surface_weight(group, t, tp, np),
                     "Fermi surface: weight within ~T of $E_F$\n(" + where + ")",
                     r"$-\beta\, G(k, \tau = \beta/2)$", np, cmap="inferno")
            fig.tight_layout()
            save(fig, "fermi_surface")

            groups = sorted((n for n in f if n.startswith("T_")), key=lambda n: -float(f[n].attrs["T"]))
            fig, axes = plt.subplots(1, 2, figsize=(12, 4.5))
            for n in groups:
                h = f[n]["history"][()]
                label = f"T = {float(f[n].attrs['T']):g}"
                axes[0].semilogy(h["iteration"], h["residual"], marker=".", label=label)
                axes[1].plot(h["iteration"], h["mu"], marker=".", label=label)
            axes[0].set_xlabel("iteration")
            axes[0].set_ylabel(r"residual: relative L1 change of $\Sigma$")
            axes[0].set_title("convergence")
            axes[1].set_xlabel("iteration")
            axes[1].set_ylabel(r"$\mu$ (Hartree term included)")
            axes[1].set_title("chemical potential")
            for ax in axes:
                ax.grid(True, alpha=0.3)
                ax.legend(fontsize="small")
            fig.tight_layout()
            save(fig, "history")

            summary = f["summary"][()] if "summary" in f else None
            lambdas = [c for c in (summary.dtype.names if summary is not None else ()) if c.startswith("lambda_")]
            if summary is not None and len(summary) > 1 and lambdas:
                fig, ax = plt.subplots(figsize=(7, 5))
                order = np.argsort(summary["T"])
                # Open markers of shrinking size and differing dashes: channels
                # with equal eigenvalues stay visible on top of each other.
                styles = [("o", "-"), ("s", "--"), ("^", "-."), ("D", ":"), ("v", "-")]
                for i, c in enumerate(lambdas):
                    marker, dash = styles[i % len(styles)]
                    ax.plot(summary["T"][order], summary[c][order], marker=marker, linestyle=dash,
                            markersize=10 - 1.5 * (i % len(styles)), markerfacecolor="none",
                            label=c[len("lambda_"):])
                ax.axhline(1.0, color="black", linestyle="--", linewidth=1, label=r"$\lambda = 1$")
                tc = float(f.attrs["Tc_d_x2y2"]) if "Tc_d_x2y2" in f.attrs else float("nan")
                if np.isfinite(tc):
                    ax.axvline(tc, color="grey", linestyle=":", label=rf"$T_c$ (d$_{{x^2-y^2}}$) = {tc:.4g}")
                ax.set_xscale("log")
                ax.set_xlabel("T")
                ax.set_ylabel(r"leading eigenvalue $\lambda$")
                ax.set_title(f"linearized Eliashberg equation, U = {U:g}")
                ax.grid(True, alpha=0.3, which="both")
                ax.legend(fontsize="small")
                fig.tight_layout()
                save(fig, "lambda")
        except KeyError as e:
            raise Failure(f"not a results file of flex: missing {e}")
        except (ValueError, TypeError, OSError) as e:
            raise Failure(f"cannot draw: {e}")
    if not quiet:
        print("pictures: " + " ".join(written))


def main(argv):
    path = argv[0] if argv and not argv[0].startswith("-") else "plot_flex.py"
    try:
        path, out, quiet = parse_arguments(argv)
        draw(path, out, quiet)
    except Failure as e:
        print(f"plot_flex.py: {path}: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # a last guard: one line, never a traceback
        print(f"plot_flex.py: {path}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
