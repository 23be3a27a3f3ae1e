"""Results files of the `flex` program, read back as the objects a solve returns.

    run = numcore.results.read("out/flex.h5")
    sol = run[0.05]                      # a numcore.flex.Solution (also run.solutions[0.05])
    run.pairing[0.05]["d_x2y2"].eigenvalue
    numcore.eliashberg.solve(sol, ["d_xy"])     # a read solution works as a solved one

Layout read (README, "The results file"): root attributes, /T_<T> groups
(G, sigma, chi_s, chi_c, history and their attributes), /T_<T>/eliashberg,
/summary, /restart. The file does not store chi0 and the final U' of the
RPA denominators: U' is taken from the last row of the history (U when it
is empty) and chi0 = chi_s / (1 + U' chi_s), equal to the solver's chi0 to
rounding. A pairing result read back has residual NaN (not stored) and
stopped False. Needs h5py.
"""

import math

import numpy as np

from . import _numcore
from .eliashberg import Pairing
from .flex import State

__all__ = ["read", "Run"]


class Run:
    """A results file of `flex`.

      path          the file
      attrs         dict of the root attributes (input, version, t, tp, U, n
                    or mu, L, N, temperatures, channels, Tc_d_x2y2, ...)
      solutions     dict T -> numcore.flex.Solution, in sweep order
      pairing       dict T -> numcore.eliashberg.Pairing (temperatures with
                    pairing results)
      summary       the /summary table (numpy structured array) or None
      restart       numcore.flex.State to go on from (the /restart group), or None
      tc            Tc_d_x2y2 (nan when not bracketed; None when not written)
      tc_note       why, as the program wrote it

    run[T] is run.solutions[T]; iterating gives the temperatures; len(run)
    counts them.
    """

    def __init__(self, path):
        self.path = path
        self.attrs = {}
        self.solutions = {}
        self.pairing = {}
        self.summary = None
        self.restart = None
        self.tc = None
        self.tc_note = None

    def __getitem__(self, T):
        return self.solutions[T]

    def __iter__(self):
        return iter(self.solutions)

    def __len__(self):
        return len(self.solutions)

    @property
    def temperatures(self):
        return list(self.solutions)

    def __repr__(self):
        return "<numcore.results.Run %s: T = %s>" % (self.path, ", ".join("%g" % T for T in self.solutions))


def _attr(obj, name):
    value = obj.attrs[name]
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, np.ndarray):
        return value.copy()
    if isinstance(value, np.generic):
        return value.item()
    return value


def _history(dataset):
    rows = dataset[()]
    out = np.zeros(rows.shape, dtype=_numcore.history_dtype)
    for name in _numcore.history_dtype.names:
        out[name] = rows[name]
    return out


class _OtherBand(ValueError):
    """A results file of a band the module does not solve on."""


def _square_band_only(root):
    """The module's solutions carry the square's t, tp band: a file of any other band is refused."""
    if "hoppings" not in root:
        return
    t, tp = float(root["t"]), float(root["tp"])
    rows = np.asarray(root["hoppings"], dtype=float).reshape(-1, 3)
    stored = {(int(r1), int(r2)): h for r1, r2, h in rows}
    square = {}
    for (r1, r2), h in (((1, 0), -t), ((0, 1), -t), ((1, 1), -tp), ((1, -1), -tp)):
        square[(r1, r2)] = h
        square[(-r1, -r2)] = h
    a1 = tuple(float(x) for x in root.get("lattice_a1", (1.0, 0.0)))
    a2 = tuple(float(x) for x in root.get("lattice_a2", (0.0, 1.0)))
    if stored != square or a1 != (1.0, 0.0) or a2 != (0.0, 1.0):
        raise _OtherBand("the file's band (%s) is not the square's t, tp band, the only one this module solves on"
                         % (str(root["band"]) if "band" in root else "hoppings %s" % (rows.tolist(),),))


def _solution(group, root):
    _square_band_only(root)
    L, N = int(root["L"]), int(root["N"])
    U = float(root["U"])
    T = float(_attr(group, "T"))
    history = _history(group["history"])
    effective_U = float(history["effective_U"][-1]) if len(history) else U
    chi_s = group["chi_s"][()]
    chi0 = chi_s / (1.0 + effective_U * chi_s)
    q = np.asarray(_attr(group, "chi_s_max_q"), dtype=float)
    ix, iy = (int(round(c * L / (2 * math.pi))) % L for c in q)
    parameters = dict(L=L, N=N, T=T, U=U, t=float(root["t"]), tp=float(root["tp"]),
                      n=float(root["n"]) if "n" in root else None, mu=float(root["mu"]) if "mu" in root else None)
    scalars = dict(converged=bool(_attr(group, "converged")), stop_reason=str(_attr(group, "stop_reason")),
                   iterations=int(_attr(group, "iterations")), mu=float(_attr(group, "mu")),
                   density=float(_attr(group, "density")), hartree=float(_attr(group, "hartree")),
                   stoner=float(_attr(group, "stoner")), effective_U=effective_U,
                   chi_s_max=float(_attr(group, "chi_s_max")), chi_s_max_site=ix * L + iy)
    return _numcore.make_solution(parameters, scalars, group["G"][()], group["sigma"][()], chi0, chi_s,
                                  group["chi_c"][()], history)


def _pairing(group, T, channels):
    results = []
    for c in channels:
        if "lambda_" + c not in group.attrs:
            continue
        results.append(_numcore.channel_result(c, float(_attr(group, "lambda_" + c)),
                                               bool(_attr(group, "converged_" + c)),
                                               int(_attr(group, "iterations_" + c)), group["gap_" + c][()], T))
    return Pairing(results, T, channels)


def read(path):
    """Open a results file written by `flex`; returns a Run (see its help).

    Raises OSError when the file cannot be opened, is not HDF5, is not a
    results file of flex, or lacks a documented object (the path and the
    object named); ValueError for a file of any band but the square's t, tp
    (lattice and hopping inputs), which the module does not solve on. Every
    array is read into memory.
    """
    try:
        import h5py
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("numcore.results.read needs h5py (Debian: apt-get install python3-h5py)") from e
    run = Run(str(path))
    try:
        with h5py.File(path, "r") as f:
            if f.attrs.get("program") not in ("flex", b"flex"):
                raise OSError("%s: not a results file of flex (no root attribute program = 'flex')" % (path,))
            root = {k: _attr(f, k) for k in f.attrs}
            run.attrs = root
            channels = [c for c in str(root.get("channels", "")).split(",") if c]
            groups = [k for k in f if k.startswith("T_")]
            by_T = {float(_attr(f[k], "T")): k for k in groups}
            order = [float(T) for T in np.atleast_1d(root.get("temperatures", []))]
            order = [T for T in order if T in by_T] + sorted(T for T in by_T if T not in order)
            for T in order:
                g = f[by_T[T]]
                run.solutions[T] = _solution(g, root)
                if "eliashberg" in g:
                    run.pairing[T] = _pairing(g["eliashberg"], T, channels)
            if "summary" in f:
                run.summary = f["summary"][()]
            if "restart" in f:
                r = f["restart"]
                run.restart = State(float(_attr(r, "mu")), r["sigma"][()], _history(r["history"]),
                                    float(_attr(r, "T")))
            if "Tc_d_x2y2" in f.attrs:
                run.tc = float(_attr(f, "Tc_d_x2y2"))
                run.tc_note = str(_attr(f, "Tc_note")) if "Tc_note" in f.attrs else None
    except _OtherBand as e:
        raise ValueError("%s: %s" % (path, e)) from None
    except (KeyError, ValueError, TypeError) as e:
        raise OSError("%s: not a complete results file of flex: %s" % (path, e)) from e
    return run
