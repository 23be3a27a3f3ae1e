"""Results files of the `flex` program, read back as the objects a solve returns.

    run = numcore.results.read("out/flex.h5")
    sol = run[0.05]                      # a numcore.flex.Solution (also run.solutions[0.05])
    run.pairing[0.05]["d_x2y2"].eigenvalue
    numcore.eliashberg.solve(sol, ["d_xy"])     # a read solution works as a solved one

Layout read (README, "The results file"): root attributes, /T_<T> groups
(G, sigma, chi_s, chi_c, history and their attributes), /T_<T>/eliashberg,
/summary, /restart. Any band (lattice_a1, lattice_a2, hoppings) on any
L1 x L2 grid (attributes L1, L2, or the square grid's L of older files): the
fields have shape (N, L1, L2), and a solution read back carries its band, so
the pairing solver works on it as on a solved one. The file does not store chi0 and the final U' of the
RPA denominators: U' is taken from the last row of the history (U when it
is empty) and chi0 = chi_s / (1 + U' chi_s), equal to the solver's chi0 to
rounding. A pairing result read back has residual NaN (not stored) and
stopped False. Needs h5py.
"""

import math
import os

import numpy as np

from . import _numcore
from .eliashberg import Pairing
from .flex import State

__all__ = ["read", "Run"]


class Run:
    """A results file of `flex`.

      path          the file
      attrs         dict of the root attributes (input, version, t, tp, U, n
                    or mu, L (square grids), L1, L2, N, temperatures, channels,
                    point_group, Tc_d_x2y2, ...)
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


def _band(root):
    """The band keywords of a file: {} for the square's t, tp band (given by its
    shorthand, as the program takes it), else a1, a2, hoppings and the
    tolerance the point group was found with."""
    if "hoppings" not in root:
        return {}
    t, tp = float(root["t"]), float(root["tp"])
    rows = np.asarray(root["hoppings"], dtype=float).reshape(-1, 3)
    stored = {(int(r1), int(r2)): h for r1, r2, h in rows}
    square = {}
    for (r1, r2), h in (((1, 0), -t), ((0, 1), -t), ((1, 1), -tp), ((1, -1), -tp)):
        square[(r1, r2)] = h
        square[(-r1, -r2)] = h
    a1 = tuple(float(x) for x in root.get("lattice_a1", (1.0, 0.0)))
    a2 = tuple(float(x) for x in root.get("lattice_a2", (0.0, 1.0)))
    if stored == square and a1 == (1.0, 0.0) and a2 == (0.0, 1.0):
        return {}
    band = dict(a1=a1, a2=a2, hoppings=[(int(r1), int(r2), float(h)) for r1, r2, h in rows])
    if "symmetry_tolerance" in root:
        band["symmetry_tolerance"] = float(root["symmetry_tolerance"])
    return band


def _sides(root):
    if "L1" in root and "L2" in root:
        return int(root["L1"]), int(root["L2"])
    return int(root["L"]), int(root["L"])


def _solution(group, root):
    L1, L2 = _sides(root)
    N = int(root["N"])
    U = float(root["U"])
    T = float(_attr(group, "T"))
    history = _history(group["history"])
    effective_U = float(history["effective_U"][-1]) if len(history) else U
    chi_s = group["chi_s"][()]
    chi0 = chi_s / (1.0 + effective_U * chi_s)
    q = np.asarray(_attr(group, "chi_s_max_q"), dtype=float)
    ix, iy = (int(round(c * side / (2 * math.pi))) % side for c, side in zip(q, (L1, L2)))
    parameters = dict(L=L1, L2=L2, N=N, T=T, U=U, t=float(root["t"]), tp=float(root["tp"]),
                      n=float(root["n"]) if "n" in root else None, mu=float(root["mu"]) if "mu" in root else None)
    parameters.update(_band(root))
    scalars = dict(converged=bool(_attr(group, "converged")), stop_reason=str(_attr(group, "stop_reason")),
                   iterations=int(_attr(group, "iterations")), mu=float(_attr(group, "mu")),
                   density=float(_attr(group, "density")), hartree=float(_attr(group, "hartree")),
                   stoner=float(_attr(group, "stoner")), effective_U=effective_U,
                   chi_s_max=float(_attr(group, "chi_s_max")), chi_s_max_site=ix * L2 + iy)
    return _numcore.make_solution(parameters, scalars, group["G"][()], group["sigma"][()], chi0, chi_s,
                                  group["chi_c"][()], history)


def _pairing(group, T, channels, group_name):
    results = []
    for c in channels:
        if "lambda_" + c not in group.attrs:
            continue
        text = lambda name: str(_attr(group, name)) if name in group.attrs else ""
        results.append(_numcore.channel_result(c, float(_attr(group, "lambda_" + c)),
                                               bool(_attr(group, "converged_" + c)),
                                               int(_attr(group, "iterations_" + c)), group["gap_" + c][()], T,
                                               group_name, text("irrep_" + c), text("row_" + c)))
    return Pairing(results, T, channels)


def _check_regular_file(path):
    """OSError unless `path` is a regular file, judged by the opened descriptor
    (opened without blocking, so that a FIFO cannot hang the caller)."""
    import stat
    fd = os.open(os.fspath(path), os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        mode = os.fstat(fd).st_mode
    finally:
        os.close(fd)
    if stat.S_ISDIR(mode):
        raise IsADirectoryError("%s: is a folder, not a results file" % (path,))
    if not stat.S_ISREG(mode):
        kind = "a FIFO" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode) else "a device"
        raise OSError("%s: is not a regular file (%s)" % (path, kind))


def read(path):
    """Open a results file written by `flex`; returns a Run (see its help).

    Raises OSError when the file cannot be opened, is not HDF5, is not a
    results file of flex, or lacks a documented object (the path and the
    object named). Files of any band and grid are read. Every array is read
    into memory.
    """
    try:
        import h5py
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("numcore.results.read needs h5py (Debian: apt-get install python3-h5py)") from e
    _check_regular_file(path)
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
                    run.pairing[T] = _pairing(g["eliashberg"], T, channels, str(root.get("point_group", "")))
            if "summary" in f:
                run.summary = f["summary"][()]
            if "restart" in f:
                r = f["restart"]
                run.restart = State(float(_attr(r, "mu")), r["sigma"][()], _history(r["history"]),
                                    float(_attr(r, "T")))
            if "Tc_d_x2y2" in f.attrs:
                run.tc = float(_attr(f, "Tc_d_x2y2"))
                run.tc_note = str(_attr(f, "Tc_note")) if "Tc_note" in f.attrs else None
    except (KeyError, ValueError, TypeError) as e:
        raise OSError("%s: not a complete results file of flex: %s" % (path, e)) from e
    return run
