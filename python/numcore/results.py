"""Results files of the `flex` program, read back as the objects a solve returns.

    run = numcore.results.read("out/flex.h5")
    sol = run[0.05]                      # a numcore.flex.Solution (also run.solutions[0.05])
    run.pairing[0.05]["d_x2y2"].eigenvalue
    numcore.eliashberg.solve(sol, ["d_xy"])     # a read solution works as a solved one

Layout read (README, "The results file"): root attributes, /T_<T> groups
(G, sigma, chi_s, chi_c, history and their attributes), /T_<T>/eliashberg,
/summary, /restart. Any band (lattice_a1, lattice_a2, hoppings) on any
L1 x L2 grid (attributes L1, L2, or the square grid's L of older files), on
either representation: the fields have shape (slices, L1, L2), the group's
basis (basis/fermion_n, basis/boson_m) naming the Matsubara index of each
slice (0..N-1 on the uniform grid, the DLR's nodes otherwise), and a solution read back carries its band, so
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

    ``run[T]`` is ``run.solutions[T]``; iterating gives the temperatures;
    ``len(run)`` counts them.

    Attributes
    ----------
    path : str
        The file.
    attrs : dict
        The root attributes: input, version, t, tp, U, n or mu, L (square
        grids), L1, L2, N (uniform grid only), temperatures, channels,
        point_group, Tc_d_x2y2, ...
    solutions : dict
        T -> numcore.flex.Solution, in sweep order, each on the representation
        it was solved on (its ``basis`` as the file's ``/T_<T>/basis``).
    pairing : dict
        T -> numcore.eliashberg.Pairing, for the temperatures with pairing
        results.
    summary : numpy.ndarray or None
        The /summary table (structured array).
    restart : numcore.flex.State or None
        The state to go on from (the /restart group).
    tc : float or None
        Tc_d_x2y2 (nan when not bracketed; None when not written).
    tc_note : str or None
        Why, as the program wrote it.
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


class _Broken(Exception):
    """A documented object missing or unlike what the program writes (the message names it)."""


def _attr(obj, name):
    if name not in obj.attrs:
        raise _Broken("%s has no attribute %s" % (obj.name, name))
    try:
        value = obj.attrs[name]
    except (OSError, TypeError, ValueError) as e:
        raise _Broken("%s attribute %s cannot be read (%s)" % (obj.name, name, e)) from e
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, np.ndarray):
        return value.copy()
    if isinstance(value, np.generic):
        return value.item()
    return value


def _number(obj, name, kind=float):
    value = _attr(obj, name)
    try:
        if kind is int:
            exact = int(value)
            if exact != value:
                raise ValueError("not a whole number")
            return exact
        return kind(value)
    except (TypeError, ValueError) as e:
        raise _Broken("%s attribute %s = %r is not a %s" % (obj.name, name, value,
                                                             "whole number" if kind is int else "number")) from e


def _member(group, name):
    if name not in group:
        raise _Broken("%s has no %s" % (group.name, name))
    return group[name]


def _array(group, name, shape=None, complex_values=False):
    """Dataset `name` of `group` read whole, checked against `shape` (None: any)."""
    d = _member(group, name)
    if not hasattr(d, "shape"):
        raise _Broken("%s/%s is not a dataset" % (group.name, name))
    if shape is not None and tuple(d.shape) != tuple(shape):
        raise _Broken("%s/%s has the shape %s where %s is needed" % (group.name, name, tuple(d.shape), tuple(shape)))
    try:
        values = d[()]
    except (OSError, TypeError, ValueError) as e:
        raise _Broken("%s/%s cannot be read (%s)" % (group.name, name, e)) from e
    kinds = "c" if complex_values else "fi"
    if getattr(values, "dtype", None) is None or values.dtype.kind not in kinds:
        raise _Broken("%s/%s holds %s where %s numbers are needed" % (
            group.name, name, getattr(values, "dtype", type(values).__name__),
            "complex" if complex_values else "real"))
    return values


def _indices(group, name, length=None):
    values = _array(group, name, None if length is None else (length,))
    if values.ndim != 1 or not np.all(np.isfinite(values)) or not np.array_equal(values, np.round(values)):
        raise _Broken("%s/%s is not a list of whole numbers" % (group.name, name))
    return values.astype(np.int64)


def _history(group):
    try:
        rows = _member(group, "history")[()]
        out = np.zeros(rows.shape, dtype=_numcore.history_dtype)
        for name in _numcore.history_dtype.names:
            out[name] = rows[name]
    except (OSError, TypeError, ValueError, KeyError) as e:
        raise _Broken("%s/history is not the table of iterations (%s)" % (group.name, e)) from e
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


def _sides(f):
    if "L1" in f.attrs and "L2" in f.attrs:
        return _number(f, "L1", int), _number(f, "L2", int)
    return _number(f, "L", int), _number(f, "L", int)


def _basis(group, f):
    """What the slices of a temperature group's fields are: a dict with kind,
    fermion_n, boson_m (and tau, omega, Lambda, eps, omega_max, beta where
    stored), from the group's basis (or, in files written before it was
    there, the uniform grid of the root's N)."""
    if "basis" not in group:
        if "N" not in f.attrs:
            raise _Broken("%s has no basis and the root no N" % (group.name,))
        N = _number(f, "N", int)
        if not 2 <= N <= 1 << 30:
            raise _Broken("root attribute N = %d is not a frequency count" % (N,))
        return dict(kind="matsubara", N=N, fermion_n=np.arange(N), boson_m=np.arange(N))
    b = group["basis"]
    kind = _attr(b, "kind") if "kind" in b.attrs else ("dlr" if "Lambda" in b.attrs else "matsubara")
    if kind not in ("matsubara", "dlr"):
        raise _Broken("%s attribute kind = %r is not 'matsubara' or 'dlr'" % (b.name, kind))
    out = dict(kind=kind, beta=_number(b, "beta"))
    out["fermion_n"] = _indices(b, "fermion_n")
    out["boson_m"] = _indices(b, "boson_m", len(out["fermion_n"]))
    if kind == "dlr":
        for name in ("Lambda", "eps", "omega_max"):
            out[name] = _number(b, name)
        out["omega"] = _array(b, "omega", out["fermion_n"].shape)
        out["tau"] = _array(b, "tau", out["fermion_n"].shape)
    else:
        N = _number(b, "N", int) if "N" in b.attrs else _number(f, "N", int)
        if not 2 <= N <= 1 << 30 or len(out["fermion_n"]) != N:
            raise _Broken("%s attribute N = %d does not count its %d slices" % (b.name, N, len(out["fermion_n"])))
        if "N" in f.attrs and _number(f, "N", int) != N:
            raise _Broken("root attribute N = %d is not the %d slices of %s" % (_number(f, "N", int), N, b.name))
        out["N"] = N
        out["tau"] = _array(b, "tau", (2 * N + 1,))
    return out


def _same_nodes(solution, stored, where):
    """The nodes the read solution's basis makes against the stored ones, node by node."""
    made = solution.basis
    if not isinstance(made, dict):
        return
    for name in ("fermion_n", "boson_m", "tau", "omega"):
        if name in made and name in stored:
            mine, theirs = np.asarray(made[name]), np.asarray(stored[name])
            if mine.shape != theirs.shape or not np.array_equal(mine, theirs):
                raise _Broken("%s/basis/%s differs from the nodes its settings make" % (where, name))


def _solution(group, f, root):
    L1, L2 = _sides(f)
    U = _number(f, "U")
    T = _number(group, "T")
    basis = _basis(group, f)
    slices = len(basis["fermion_n"])
    shape = (slices, L1, L2)
    history = _history(group)
    effective_U = float(history["effective_U"][-1]) if len(history) else U
    g = _array(group, "G", shape, complex_values=True)
    sigma = _array(group, "sigma", shape, complex_values=True)
    chi_s = _array(group, "chi_s", shape)
    chi_c = _array(group, "chi_c", shape)
    chi0 = chi_s / (1.0 + effective_U * chi_s)
    q = np.asarray(_attr(group, "chi_s_max_q"), dtype=float).reshape(-1)
    if q.shape != (2,) or not np.all(np.isfinite(q)):
        raise _Broken("%s attribute chi_s_max_q = %s is not two finite numbers" % (group.name, q.tolist()))
    ix, iy = (int(round(c * side / (2 * math.pi))) % side for c, side in zip(q, (L1, L2)))
    parameters = dict(L=L1, L2=L2, N=basis.get("N"), T=T, U=U, t=_number(f, "t"), tp=_number(f, "tp"),
                      n=_number(f, "n") if "n" in root else None, mu=_number(f, "mu") if "mu" in root else None)
    if basis["kind"] == "dlr":
        parameters["basis"] = dict(kind="dlr", eps=basis["eps"], omega_max=basis["omega_max"])
    parameters.update(_band(root))
    scalars = dict(converged=bool(_attr(group, "converged")), stop_reason=str(_attr(group, "stop_reason")),
                   iterations=_number(group, "iterations", int), mu=_number(group, "mu"),
                   density=_number(group, "density"), hartree=_number(group, "hartree"),
                   stoner=_number(group, "stoner"), effective_U=effective_U,
                   chi_s_max=_number(group, "chi_s_max"), chi_s_max_site=ix * L2 + iy)
    try:
        solution = _numcore.make_solution(parameters, scalars, g, sigma, chi0, chi_s, chi_c, history)
    except (RuntimeError, ValueError, TypeError, OverflowError) as e:
        raise _Broken("%s cannot be made a solution: %s" % (group.name, e)) from e
    _same_nodes(solution, basis, group.name)
    return solution


def _pairing(group, T, channels, point_group, shape, solution=None):
    results = []
    for c in channels:
        if "lambda_" + c not in group.attrs:
            continue
        text = lambda name: str(_attr(group, name)) if name in group.attrs else ""
        results.append(_numcore.channel_result(c, _number(group, "lambda_" + c),
                                               bool(_attr(group, "converged_" + c)),
                                               _number(group, "iterations_" + c, int),
                                               _array(group, "gap_" + c, shape), T,
                                               point_group, text("irrep_" + c), text("row_" + c),
                                               solution=solution))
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
        raise IsADirectoryError("%s: a folder, not a results file of flex" % (path,))
    if not stat.S_ISREG(mode):
        kind = "a FIFO" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode) else "a device"
        raise OSError("%s: is not a regular file (%s)" % (path, kind))


def read(path):
    """Open a results file written by `flex`.

    Files of either representation (the uniform grid or the DLR), any band
    and any grid are read; every array is read into memory.

    Parameters
    ----------
    path : str or os.PathLike
        The results file.

    Returns
    -------
    Run
        Its solutions, pairing results, summary and restart state (see Run).

    Raises
    ------
    OSError
        When the path is missing or a folder, the file is not HDF5 or not a
        results file of flex, or a documented object is missing or unlike
        what the program writes; the message names the path and the object.
    """
    try:
        import h5py
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("numcore.results.read needs h5py (Debian: apt-get install python3-h5py)") from e
    name = os.fspath(path)
    if not os.path.lexists(name):
        raise FileNotFoundError("%s: no such file" % (name,))
    _check_regular_file(name)
    try:
        f = h5py.File(name, "r")
    except OSError as e:
        raise OSError("%s: cannot be opened as an HDF5 file (%s)" % (name, str(e).splitlines()[0] if str(e) else
                                                                  type(e).__name__)) from None
    run = Run(str(path))
    try:
        with f:
            if f.attrs.get("program") not in ("flex", b"flex"):
                raise OSError("%s: not a results file of flex (no root attribute program = 'flex')" % (name,))
            root = {k: _attr(f, k) for k in f.attrs}
            run.attrs = root
            channels = [c for c in str(root.get("channels", "")).split(",") if c]
            groups = [k for k in f if k.startswith("T_")]
            by_T = {_number(f[k], "T"): k for k in groups}
            order = [float(T) for T in np.atleast_1d(root.get("temperatures", []))]
            order = [T for T in order if T in by_T] + sorted(T for T in by_T if T not in order)
            for T in order:
                g = f[by_T[T]]
                sol = run.solutions[T] = _solution(g, f, root)
                if "eliashberg" in g:
                    run.pairing[T] = _pairing(g["eliashberg"], T, channels, str(root.get("point_group", "")),
                                              sol.g.shape, sol)
            if "summary" in f:
                try:
                    run.summary = f["summary"][()]
                except (OSError, TypeError, ValueError) as e:
                    raise _Broken("/summary cannot be read (%s)" % (e,)) from e
            if "restart" in f:
                r = f["restart"]
                sigma = _array(r, "sigma", complex_values=True)
                if sigma.ndim != 3 or sigma.shape[1:] != _sides(f):
                    raise _Broken("/restart/sigma has the shape %s where (slices, %d, %d) is needed"
                                  % ((sigma.shape,) + _sides(f)))
                run.restart = State(_number(r, "mu"), sigma, _history(r), _number(r, "T"))
            if "Tc_d_x2y2" in f.attrs:
                run.tc = _number(f, "Tc_d_x2y2")
                run.tc_note = str(_attr(f, "Tc_note")) if "Tc_note" in f.attrs else None
    except _Broken as e:
        raise OSError("%s: not a complete results file of flex: %s" % (name, e)) from None
    except (KeyError, ValueError, TypeError, RuntimeError) as e:
        raise OSError("%s: not a complete results file of flex: %s" % (name, e)) from e
    return run
