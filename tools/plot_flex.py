#!/usr/bin/env python3
"""Pictures of a results file of `flex`.

    python3 tools/plot_flex.py out/flex.h5 [--out DIR] [--quiet]

writes, beside the file (or in DIR), for the file's whole name NAME (its
extension included, e.g. flex.h5_chi_s.png, so that p.h5 and p.hdf5 in one
folder never share a picture), and lists them on standard output
("pictures: ..."):

  NAME_chi_s.png         static spin susceptibility chi_s(q, i nu_0) over the zone
  NAME_sigma.png         Re and Im Sigma(k, i w_0) over the zone
  NAME_fermi_surface.png -beta G(k, tau = beta/2) over the zone
  NAME_history.png       residual and mu against iteration, per temperature
  NAME_lambda.png        (sweeps with pairing) lambda per channel against T
  NAME_gaps.png          (with pairing) Delta(k, i w_0) per channel over the zone

The maps are of the lowest converged temperature (the last group written when
none converged). Zone maps are drawn in Cartesian momenta over the Brillouin
zone of the file's lattice (attributes lattice_a1, lattice_a2; the square when
absent): the Wigner-Seitz cell of the reciprocal lattice b1, b2
(a_i . b_j = 2 pi delta_ij), its outline drawn and its high-symmetry points
labelled (Gamma; on the hexagonal zone K at the corners and M at the edge
centres; on a rectangular one X, Y at the edge centres and M or S at the
corners; otherwise M at the edge centres, K at the corners). Each grid
momentum k = i1 b1 / L1 + i2 b2 / L2 (L1 x L2 from the attributes L1, L2, or
the square grid's L) is folded into the zone with its images
across the boundary, and the field is shaded between them (triangles, linear).
The band is eps(k) = sum_R t(R) cos(k.R) from the file's hoppings (rows R1,
R2, t of the attribute `hoppings`), or the square's t, tp when absent.

-beta G(k, beta/2) = beta * int dw A(k, w) / (2 cosh(beta w / 2)): the spectral
weight in a window of width ~T around the Fermi level. It is summed from the
stored G(k, i w_n), n >= 0, as
    G(k, beta/2) = 2T sum_n (-1)^n Im[G(k, i w_n) - G0(k, i w_n)] - 1 / (2 cosh(beta xi_k / 2)),
with G0 = 1 / (i w_n - xi_k), xi_k = eps(k) - mu, whose image at beta/2 is added
exactly; the difference falls like 1/w_n^2, so the alternating sum converges.

Any failure: one line naming the file and the reason, exit status 1. SIGINT
(Ctrl-C, or passed on by flex): one line, exit status 130.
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


def band(t, tp, side, np, hoppings=None, side2=None):
    """eps on the L1 x L2 grid (side2 None: L x L), site (i1, i2): the hoppings' cosine sum, or the square's t, tp."""
    side2 = side if side2 is None else side2
    k1, k2 = np.meshgrid(2.0 * np.pi * np.arange(side) / side, 2.0 * np.pi * np.arange(side2) / side2,
                         indexing="ij")
    if hoppings is not None:
        eps = np.zeros((side, side2))
        for r1, r2, hop in np.asarray(hoppings, dtype=float).reshape(-1, 3):
            eps += hop * np.cos(k1 * r1 + k2 * r2)
        return eps
    return -2.0 * t * (np.cos(k1) + np.cos(k2)) - 4.0 * tp * np.cos(k1) * np.cos(k2)


class Zone:
    """The Brillouin zone of the lattice a1, a2: reciprocal vectors, outline, labelled points."""

    def __init__(self, a1, a2, np):
        a = np.array([a1, a2], dtype=float)
        self.b = 2.0 * np.pi * np.linalg.inv(a).T  # rows b1, b2: a_i . b_j = 2 pi delta_ij
        # The Wigner-Seitz cell: a large square cut by the bisector of every
        # short reciprocal vector G (k . G <= |G|^2 / 2).
        reach = 4.0 * float(np.max(np.linalg.norm(self.b, axis=1)))
        poly = [np.array(p) for p in ((-reach, -reach), (reach, -reach), (reach, reach), (-reach, reach))]
        for m1 in range(-3, 4):
            for m2 in range(-3, 4):
                if m1 == 0 and m2 == 0:
                    continue
                g = m1 * self.b[0] + m2 * self.b[1]
                poly = self._clip(poly, g, 0.5 * float(g @ g), np)
        # Bisectors through a corner (the square's diagonal ones) leave repeated points.
        scale = float(np.max(np.linalg.norm(self.b, axis=1)))
        kept = []
        for p in poly:
            if not kept or np.linalg.norm(p - kept[-1]) > 1e-9 * scale:
                kept.append(p)
        if len(kept) > 1 and np.linalg.norm(kept[0] - kept[-1]) <= 1e-9 * scale:
            kept.pop()
        poly = kept
        self.corners = np.array(poly)
        self.edges = np.array([(poly[i] + poly[(i + 1) % len(poly)]) / 2 for i in range(len(poly))])
        n = len(poly)
        corner_r = np.linalg.norm(self.corners, axis=1)
        edge_r = np.linalg.norm(self.edges, axis=1)
        self.labels = []
        if n == 6 and np.ptp(corner_r) < 1e-9 * corner_r.max():
            self.labels += [("K", c) for c in self.corners] + [("M", e) for e in self.edges]
        elif n == 4 and abs(float(self.edges[0] @ self.edges[1])) < 1e-9 * edge_r.max() ** 2:
            square = np.ptp(edge_r) < 1e-9 * edge_r.max()
            for e in self.edges:
                name = "X" if square or abs(e[0]) >= abs(e[1]) else "Y"
                self.labels.append((name, e))
            self.labels += [("M" if square else "S", c) for c in self.corners]
        else:
            self.labels += [("K", c) for c in self.corners] + [("M", e) for e in self.edges]
        self.labels.append((r"$\Gamma$", np.zeros(2)))

    @staticmethod
    def _clip(poly, g, limit, np):
        out = []
        for i in range(len(poly)):
            p, q = poly[i], poly[(i + 1) % len(poly)]
            fp, fq = float(p @ g) - limit, float(q @ g) - limit
            if fp <= 0:
                out.append(p)
            if fp * fq < 0:
                out.append(p + (q - p) * (fp / (fp - fq)))
        return out

    def points(self, field, np):
        """Cartesian momenta (x, y) and values of the grid folded into the zone, with images near its edge."""
        side1, side2 = field.shape
        i1, i2 = np.meshgrid(np.arange(side1) / side1, np.arange(side2) / side2, indexing="ij")
        k0 = i1.reshape(-1, 1) * self.b[0] + i2.reshape(-1, 1) * self.b[1]
        values = np.asarray(field).reshape(-1)
        xs, ys, vs = [], [], []
        for m1 in range(-2, 2):
            for m2 in range(-2, 2):
                k = k0 + m1 * self.b[0] + m2 * self.b[1]
                # Within the zone enlarged by 35 %: k . e <= 1.35 |e|^2 for every edge centre e.
                keep = np.all(k @ self.edges.T <= 1.35 * np.sum(self.edges ** 2, axis=1), axis=1)
                xs.append(k[keep, 0])
                ys.append(k[keep, 1])
                vs.append(values[keep])
        return np.concatenate(xs), np.concatenate(ys), np.concatenate(vs)


def zone_map(ax, field, title, label, np, cmap="viridis", centre_zero=False, zone=None):
    zone = zone if zone is not None else Zone((1.0, 0.0), (0.0, 1.0), np)
    x, y, values = zone.points(field, np)
    x, y = x / np.pi, y / np.pi
    options = {"cmap": cmap, "shading": "gouraud"}
    if centre_zero:
        limit = float(np.max(np.abs(values))) or 1.0
        options.update(cmap="RdBu_r", vmin=-limit, vmax=limit)
    else:
        options.update(vmin=float(values.min()), vmax=float(values.max()))
    mesh = ax.tripcolor(x, y, values, **options)
    import matplotlib.patches
    outline = matplotlib.patches.Polygon(zone.corners / np.pi, closed=True, fill=False, edgecolor="black",
                                         linewidth=1.0)
    ax.add_patch(outline)
    mesh.set_clip_path(outline)
    for name, at in zone.labels:
        ax.annotate(name, at / np.pi, fontsize=9, ha="center", va="center", color="black",
                    bbox={"boxstyle": "round,pad=0.1", "fc": "white", "ec": "none", "alpha": 0.7})
    extent = 1.08 * float(np.max(np.abs(zone.corners))) / np.pi
    ax.set_xlim(-extent, extent)
    ax.set_ylim(-extent, extent)
    ax.set_aspect("equal")
    ax.set_xlabel(r"$k_x / \pi$ (units of $1/a$)")
    ax.set_ylabel(r"$k_y / \pi$")
    ax.set_title(title)
    ax.figure.colorbar(mesh, ax=ax, label=label)


def grid_sides(attrs):
    """(L1, L2) of a results file: its attributes L1, L2, or the square grid's L."""
    if "L1" in attrs and "L2" in attrs:
        return int(attrs["L1"]), int(attrs["L2"])
    return int(attrs["L"]), int(attrs["L"])


def shown_group(f):
    """The group the maps show: the lowest converged temperature."""
    names = [n for n in f if n.startswith("T_")]
    if not names:
        raise Failure("no temperature group /T_... in the file")
    converged = [n for n in names if int(f[n].attrs["converged"]) == 1]
    pool = converged or names
    return min(pool, key=lambda n: float(f[n].attrs["T"]))


def on_dlr(group):
    """True for a group on the DLR: its basis has real-frequency nodes (every
    group has a basis; on the uniform grid it lists 0..N-1)."""
    return "basis" in group and "omega" in group["basis"]


def lowest(group, name, np):
    """A field at the lowest Matsubara frequency: slice 0 on the uniform grid,
    evaluated from the nodes on the DLR (tools/dlr_eval.py)."""
    if not on_dlr(group):
        return group[name][0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import dlr_eval
    if name in ("chi_s", "chi_c", "chi0"):
        return dlr_eval.boson_at(group, name, 0)
    value = dlr_eval.fermion_at(group, name, 0)
    # a real fermionic field (the gaps) is even in frequency: its value at w_0
    # is real, the fit's imaginary part only rounding
    return value.real if group[name].dtype.kind == "f" else value


def fermi_surface_weight(group, t, tp, np, hoppings=None):
    """-beta G(k, beta/2) from G(k, i w_n), n >= 0, with the G0 tail exact."""
    if on_dlr(group):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import dlr_eval
        beta = float(group.attrs["beta"])
        return -beta * dlr_eval.fermion_at_time(group, "G", 0.5 * beta)
    g = group["G"][()]
    beta = float(group.attrs["beta"])
    mu = float(group.attrs["mu"])
    n_freq, side1, side2 = g.shape
    xi = band(t, tp, side1, np, hoppings, side2) - mu
    w = (2 * np.arange(n_freq) + 1) * np.pi / beta
    g0 = 1.0 / (1j * w[:, None, None] - xi[None, :, :])
    signs = (-1.0) ** np.arange(n_freq)
    rest = 2.0 / beta * np.tensordot(signs, (g - g0).imag, axes=1)
    # 1 / (2 cosh x) = exp(-|x|) / (1 + exp(-2|x|)): no overflow at any beta xi
    x = np.abs(0.5 * beta * xi)
    g_half = rest - np.exp(-x) / (1.0 + np.exp(-2.0 * x))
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
    stem = os.path.basename(path)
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
            sides = grid_sides(f.attrs)
            group_name = f.attrs["point_group"] if "point_group" in f.attrs else "C4v"
            group_name = group_name.decode() if isinstance(group_name, bytes) else str(group_name)
            where = f"U = {U:g}, T = {T:g}, {sides[0]} x {sides[1]}, {group_name}"
            hoppings = f.attrs["hoppings"] if "hoppings" in f.attrs else None
            a1 = f.attrs["lattice_a1"] if "lattice_a1" in f.attrs else (1.0, 0.0)
            a2 = f.attrs["lattice_a2"] if "lattice_a2" in f.attrs else (0.0, 1.0)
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
            zone = Zone(a1, a2, np)
            fig, ax = plt.subplots(figsize=(6.5, 5.5))
            zone_map(ax, lowest(group, "chi_s", np), f"static spin susceptibility\n({where})",
                     r"$\chi_s(q, i\nu_0 = 0)$", np, cmap="magma", zone=zone)
            fig.tight_layout()
            save(fig, "chi_s")

            sigma0 = lowest(group, "sigma", np)
            fig, axes = plt.subplots(1, 2, figsize=(12, 5.2))
            zone_map(axes[0], sigma0.real, r"Re $\Sigma(k, i\omega_0)$", r"Re $\Sigma(k, i\omega_0)$", np, zone=zone)
            zone_map(axes[1], sigma0.imag, r"Im $\Sigma(k, i\omega_0)$", r"Im $\Sigma(k, i\omega_0)$", np,
                     cmap="viridis_r", zone=zone)
            fig.suptitle(f"self-energy at the lowest Matsubara frequency ({where})")
            fig.tight_layout()
            save(fig, "sigma")

            fig, ax = plt.subplots(figsize=(6.5, 5.5))
            zone_map(ax, fermi_surface_weight(group, t, tp, np, hoppings),
                     "Fermi surface: weight within ~T of $E_F$\n(" + where + ")",
                     r"$-\beta\, G(k, \tau = \beta/2)$", np, cmap="inferno", zone=zone)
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

            if "eliashberg" in group:
                e = group["eliashberg"]
                names = [n[len("gap_"):] for n in e if n.startswith("gap_")]
                channels = f.attrs["channels"] if "channels" in f.attrs else ""
                channels = channels.decode() if isinstance(channels, bytes) else str(channels)
                order = [c for c in channels.split(",") if c in names] + [c for c in names if c not in channels.split(",")]
                if order:
                    cols = min(3, len(order))
                    rows = (len(order) + cols - 1) // cols
                    fig, axes = plt.subplots(rows, cols, figsize=(5.2 * cols, 4.6 * rows), squeeze=False)
                    for i, c in enumerate(order):
                        irrep = e.attrs.get(f"irrep_{c}", b"")
                        irrep = irrep.decode() if isinstance(irrep, bytes) else str(irrep)
                        lam = float(e.attrs[f"lambda_{c}"])
                        zone_map(axes[i // cols][i % cols], lowest(group, f"eliashberg/gap_{c}", np),
                                 f"{c} ({irrep}): $\\lambda$ = {lam:.4f}", r"$\Delta(k, i\omega_0)$", np,
                                 centre_zero=True, zone=zone)
                    for j in range(len(order), rows * cols):
                        axes[j // cols][j % cols].axis("off")
                    fig.suptitle(f"gap functions of the linearized Eliashberg equation ({where})")
                    fig.tight_layout()
                    save(fig, "gaps")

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
    except KeyboardInterrupt:
        print(f"plot_flex.py: {path}: stopped by SIGINT", file=sys.stderr)
        return 130
    except Exception as e:  # a last guard: one line, never a traceback
        print(f"plot_flex.py: {path}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
