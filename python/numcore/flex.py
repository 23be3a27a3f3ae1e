"""The self-consistent FLEX solver of the one-band Hubbard model.

Model and conventions (as numcore/flex/solver.hpp and grid.hpp):

  eps(k)  = -2t (cos kx + cos ky) - 4t' cos kx cos ky on the L1 x L2 lattice,
            k = 2 pi (ix / L1, iy / L2), ix = 0..L1-1, iy = 0..L2-1 (site
            s = ix * L2 + iy; L1 = L2 = L for L given as one number), or any
            band eps(k) = sum_R t(R) exp(i k.R) of a lattice a1, a2 given by
            its hoppings (k along the reciprocal vectors b1, b2);
  G(k, i w_n) = 1 / (i w_n - (eps(k) - mu) - Sigma(k, i w_n)), w_n = (2n + 1) pi T;
  chi0(q, i nu_m) = -(T/N_k) sum_k G(k + q) G(k), nu_m = 2 m pi T;
  chi_s = chi0 / (1 - U chi0), chi_c = chi0 / (1 + U chi0);
  Sigma(k) = (T/N_k) sum_q V(q) G(k - q), V = 3/2 U^2 chi_s + 1/2 U^2 chi_c - U^2 chi0;
  n = total density, both spins. The Hartree term U n / 2 is absorbed in mu.

Energies are in units of the hopping scale you choose for t (t = 1 by
default); T, mu, U and the frequencies are in the same units.

The fields' slices are the uniform grid's n = 0..N-1 (basis="matsubara") or
the DLR's nodes (basis="dlr"), Solution.basis says which indices; read them
by frequency on either with Solution.at_matsubara, at_time, static, lowest.

    sol = numcore.flex.solve(L=32, T=0.1, U=4.0, n=0.85, N=256)
    sol.mu, sol.g.shape       # (N, L, L), G[n, ix, iy] on the uniform grid
    sol.static("chi_s")       # chi_s(q, 0), (L, L), on either representation
    sol.at_matsubara("sigma", np.arange(-4, 4))   # (8, L, L)
    tri = numcore.flex.solve(L=(24, 12), lattice="triangular", hoppings=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0)],
                             T=0.1, U=4.0, n=1.2, N=128)
    tri.point_group, tri.channels, tri.g.shape   # 'C2v' on 24 x 12 (C6v needs L1 = L2), ..., (128, 24, 12)
"""

import math
import numbers

from . import _numcore
from ._records import check_callable, number

Solution = _numcore.Solution
State = _numcore.State
IterationRecord = _numcore.IterationRecord
#: numpy dtype of Solution.history and State.history.
history_dtype = _numcore.history_dtype

_D = _numcore.defaults()

#: The representations of the frequency dependence a solve can use.
BASES = ("matsubara", "dlr")


def _check_basis(basis):
    if basis not in BASES:
        raise ValueError("basis = %r is not one of %s" % (basis, ", ".join(repr(b) for b in BASES)))


def _integer(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, got %r" % (name, value))
    return int(value)


def _boolean(name, value):
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, got %r" % (name, value))
    return value


def _text(name, value):
    if not isinstance(value, str):
        raise TypeError("%s must be a string, got %r" % (name, value))
    return value


def _sides(L):
    """L as (L1, L2): one integer (the square grid) or a pair."""
    if isinstance(L, (tuple, list)):
        if len(L) != 2:
            raise ValueError("L = %r: give one side or two sides (L1, L2)" % (L,))
        return _integer("L[0]", L[0]), _integer("L[1]", L[1])
    side = _integer("L", L)
    return side, side


def _band(lattice, ratio, a1, a2, hoppings, t, tp):
    """The band keywords as the module's solve takes them: a1, a2 and hopping rows, or None for the t, tp band."""
    if hoppings is None:
        for name, value in (("lattice", lattice), ("ratio", ratio), ("a1", a1), ("a2", a2)):
            if value is not None:
                raise ValueError("%s = %r needs its band: give hoppings=[(R1, R2, t), ...] too" % (name, value))
        return None
    for name, value in (("t", t), ("tp", tp)):
        if value is not None:
            raise ValueError("%s is the square's shorthand; it cannot stand beside hoppings" % (name,))
    if lattice is not None and (a1 is not None or a2 is not None):
        raise ValueError("give either lattice or the primitive vectors a1, a2, not both")
    if (a1 is None) != (a2 is None):
        raise ValueError("a1 and a2 are given together")
    if lattice is not None:
        if lattice not in ("square", "triangular", "rectangular"):
            raise ValueError("lattice = %r is not 'square', 'triangular' or 'rectangular'" % (lattice,))
        if (lattice == "rectangular") != (ratio is not None):
            raise ValueError("ratio = |a2| / |a1| belongs to lattice = 'rectangular' (and it needs one)")
        a1, a2 = _numcore.lattice_vectors(lattice, 1.0 if ratio is None else number("ratio", ratio))
    elif ratio is not None:
        raise ValueError("ratio belongs to lattice = 'rectangular'")
    if a1 is None:
        a1, a2 = (1.0, 0.0), (0.0, 1.0)
    vectors = []
    for name, a in (("a1", a1), ("a2", a2)):
        a = list(a)
        if len(a) != 2:
            raise ValueError("%s = %r: two Cartesian components are needed" % (name, a))
        vectors.append([number(name, x) for x in a])
    rows = []
    for i, row in enumerate(hoppings):
        row = tuple(row)
        if len(row) != 3:
            raise ValueError("hoppings[%d] = %r: expected (R1, R2, t)" % (i, row))
        rows.append((_integer("hoppings[%d] R1" % i, row[0]), _integer("hoppings[%d] R2" % i, row[1]),
                     number("hoppings[%d] t" % i, row[2])))
    return dict(a1=vectors[0], a2=vectors[1], hoppings=rows)


def solve(*, L=_D["L"], T=_D["T"], U=_D["U"], n=None, mu=None, t=None, tp=None, N=_D["N"],
          lattice=None, ratio=None, a1=None, a2=None, hoppings=None, basis="matsubara", eps=1e-10, omega_max=None, tolerance=_D["tolerance"], max_iterations=_D["max_iterations"],
          mixing=_D["mixing"], mixing_weight=_D["mixing_weight"], anderson_depth=_D["anderson_depth"],
          density_tolerance=_D["density_tolerance"], stoner_limit=_D["stoner_limit"],
          stoner_limit_final=_D["stoner_limit_final"], hold_secant=_D["hold_secant"], symmetrise=_D["symmetrise"],
          threads=_D["threads"], start=None, progress=None):
    """Solve the FLEX equations self-consistently; returns a Solution.

    Model (energies in units of your choice, the same for all):
      L         lattice side, a product of powers of 2, 3 and 5, 2..1024: one
                integer (the L x L grid) or (L1, L2), L1 momenta along b1 and
                L2 along b2
      T         temperature (> 0); beta = 1/T
      U         on-site interaction (>= 0)
      n         target total density, both spins, 0 < n < 2 (mu is then solved
                for after every iteration, to density_tolerance), or
      mu        a fixed chemical potential, the one in G (Hartree term
                included); exactly one of n and mu
      t, tp     nearest- and next-nearest-neighbour hopping t and t' of the
                square (defaults 1 and 0):
                eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky
      hoppings  any other band: rows (R1, R2, t), R in units of a1, a2 (each
                -R implied, or given with the same value),
                eps(k) = sum_R t(R) exp(i k.R); with
      lattice   "square", "triangular" (a2 at 120 degrees) or "rectangular",
      ratio     |a2| / |a1| of lattice="rectangular", or
      a1, a2    the primitive vectors (Cartesian); the square's by default.
                The band's point group is found from the hoppings and kept to
                the operations that map the L1 x L2 grid onto itself
                (Solution.point_group, Solution.channels).
      N         number of non-negative fermionic Matsubara frequencies kept,
                w_n = (2n + 1) pi T, n = 0..N-1 (a product of powers of 2,
                3 and 5, 2..16384); bosonic nu_m = 2 m pi T, m = 0..N-1;
                imaginary time tau_l = l beta / (2N), l = 0..2N
      basis     representation of the frequency dependence: "matsubara" (the
                uniform grid above) or "dlr" (the discrete Lehmann
                representation: N is then unused, the fields hold r nodes,
                Solution.basis names their Matsubara indices; read them at any
                index with Solution.at_matsubara, at_time, static, lowest)
      eps       the DLR's tolerance, 1e-15..1e-2 (basis="dlr")
      omega_max the DLR's real-frequency cutoff; None: twice the band width

    Iteration:
      tolerance        stop when |Sigma' - Sigma|_1 / |Sigma'|_1 < tolerance
      max_iterations   iteration limit (not converged when reached)
      mixing           "anderson" (Pulay mixing of the last anderson_depth
                       steps) or "linear": Sigma + mixing_weight (Sigma' - Sigma)
      mixing_weight    weight of the new Sigma, in (0, 1]
      anderson_depth   past steps kept by Anderson mixing, 1..20
      density_tolerance  |n(mu) - n| reached by the mu search
      stoner_limit     U max_q chi0(q, 0) is held below this while iterating
                       (RPA denominators use U' = stoner_limit / max chi0),
                       in (0, 1); a fixed point reached held is reported as
                       not converged ("held at the Stoner limit")
      stoner_limit_final  0: the hold stays at stoner_limit; else, in
                       [stoner_limit, 1 - 1e-12], each time the held map
                       settles the limit moves towards the instability, up
                       to this one, and the last stage iterates the map at U
                       (for low temperatures; numcore/flex/solver.hpp)
      hold_secant      how the moving hold places its stages: "log_distance"
                       (the secant of the held gap in ln(1 - limit), half of
                       the way) or "inverse_distance" (the secant in
                       1 / (1 - limit), the whole way, with a guard over the
                       last stage: for a peak of chi_s on one grid momentum
                       very close to the instability, as on 256 x 256 at
                       T <= 0.01; numcore/flex/strategies.hpp)
      symmetrise       True: Sigma averaged over the band's point group at
                       every step (keeps the iteration off solutions that
                       break the lattice's symmetry near the instability)
      threads          OpenMP threads (<= 0: OpenMP's default); the bits of
                       every result do not depend on it

    start     a State (numcore.flex.warm_start, a results file's restart) or
              a Solution (its mu, Sigma and history, on the same grid) to
              continue from; None: Sigma = 0
    progress  callable(record) called after every iteration with an
              IterationRecord (iteration, residual, mu, density, stoner,
              effective_U, seconds); returning False stops the loop after
              that iteration (stop_reason "stopped by caller"); None or True
              goes on. An exception it raises stops the loop too and is
              raised from solve with the solution so far as its .solution.

    The solve runs without the GIL. Ctrl-C (SIGINT) stops it at the end of
    the current iteration and raises KeyboardInterrupt whose .solution is the
    last state, a complete Solution (not converged).

    Errors: ValueError naming the parameter (bad value or size), TypeError
    (wrong type), MemoryError when the fields (numcore.flex.memory_bytes)
    exceed 3/4 of the physical memory, its message giving the bytes needed.
    """
    _check_basis(basis)
    dlr_args = {}
    if basis == "dlr":
        eps = number("eps", eps)
        if not 1e-15 <= eps <= 1e-2:
            raise ValueError("eps = %r: the DLR's tolerance must lie in [1e-15, 1e-2]" % (eps,))
        w = 0.0 if omega_max is None else number("omega_max", omega_max)
        if omega_max is not None and not (math.isfinite(w) and w > 0.0):
            raise ValueError("omega_max = %r is not a positive finite energy" % (omega_max,))
        dlr_args = dict(basis="dlr", eps=eps, omega_max=w)
    if (n is None) == (mu is None):
        raise ValueError("exactly one of n (density) and mu (chemical potential) must be given, got n = %r, mu = %r"
                         % (n, mu))
    band = _band(lattice, ratio, a1, a2, hoppings, t, tp)
    L1, L2 = _sides(L)
    args = dict(L=L1, L2=L2, N=_integer("N", N), T=number("T", T), U=number("U", U),
                t=number("t", _D["t"] if t is None else t), tp=number("tp", _D["tp"] if tp is None else tp))
    if band is not None:
        # t and t' belong to the square's shorthand: 0 beside a band of its own, as the flex program records them
        args.update(band, t=0.0, tp=0.0)
    for name in ("t", "tp"):
        if not math.isfinite(args[name]):
            raise ValueError("%s = %r: the hopping must be finite" % (name, args[name]))
    if n is not None:
        args["n"], args["mu"] = number("n", n), None
    else:
        args["n"], args["mu"] = None, number("mu", mu)
    if mixing not in ("anderson", "linear"):
        raise ValueError("mixing = %r is not 'anderson' or 'linear'" % (mixing,))
    if start is not None and not isinstance(start, (State, Solution)):
        raise TypeError("start must be a numcore.flex.State or Solution, got %r" % (type(start).__name__,))
    check_callable(progress)
    return _numcore.solve(tolerance=number("tolerance", tolerance),
                          max_iterations=_integer("max_iterations", max_iterations), mixing=mixing,
                          mixing_weight=number("mixing_weight", mixing_weight),
                          anderson_depth=_integer("anderson_depth", anderson_depth),
                          density_tolerance=number("density_tolerance", density_tolerance),
                          stoner_limit=number("stoner_limit", stoner_limit),
                          stoner_limit_final=number("stoner_limit_final", stoner_limit_final),
                          hold_secant=_text("hold_secant", hold_secant),
                          symmetrise=_boolean("symmetrise", symmetrise), threads=_integer("threads", threads),
                          start=start, progress=progress, **args, **dlr_args)


def warm_start(previous, *, T, N=None):
    """A State to start the solve at temperature T (and N frequencies) from `previous`.

    Sigma is carried over in frequency: linear in w_n between the old
    frequencies, held below the first, continued above the last as
    Re Sigma ~ 1/w^2, Im Sigma ~ 1/w; mu is kept, the history starts empty.
    Same lattice (L, or L1 x L2); N defaults to previous.N (a DLR solution
    needs N, or pass it directly as solve(start=previous)). Pass it as solve(start=...)
    with the same model at T:

        nxt = numcore.flex.solve(L=sol.L, N=sol.N, T=0.05, U=sol.U, n=0.85,
                                 start=numcore.flex.warm_start(sol, T=0.05))
    """
    if not isinstance(previous, Solution):
        raise TypeError("previous must be a numcore.flex.Solution, got %r" % (type(previous).__name__,))
    if previous.basis["kind"] == "dlr" and N is None:
        # a DLR solution has no N of its own: carry it with solve(start=previous)
        raise ValueError("warm_start: previous was solved on the DLR; pass it as solve(start=previous, ...) to carry "
                         "it into the new basis, or give N for a uniform-grid state")
    N = previous.N if N is None else _integer("N", N)
    return _numcore.warm_start(previous, number("T", T), N)


def memory_bytes(*, L, N, mixing=_D["mixing"], anderson_depth=_D["anderson_depth"]):
    """Bytes of memory a solve at L x L (or L = (L1, L2): L1 x L2) and N frequencies takes (all fields at once)."""
    if mixing not in ("anderson", "linear"):
        raise ValueError("mixing = %r is not 'anderson' or 'linear'" % (mixing,))
    L1, L2 = _sides(L)
    return _numcore.memory_bytes(L1, _integer("N", N), mixing, _integer("anderson_depth", anderson_depth), L2)


def at_matsubara(solution, name, index):
    """Field `name` of a solution at Matsubara index (indices) `index`.

    A thin wrapper of ``solution.at_matsubara(name, index)`` (see there).

    Parameters
    ----------
    solution : Solution
    name : str
        "g", "sigma", "chi0", "chi_s" or "chi_c".
    index : int or array_like of int

    Returns
    -------
    numpy.ndarray
        Shape ``numpy.shape(index) + (L1, L2)``.

    Raises
    ------
    ValueError, TypeError
        As Solution.at_matsubara.
    """
    if not isinstance(solution, Solution):
        raise TypeError("solution must be a numcore.flex.Solution, got %r" % (type(solution).__name__,))
    return solution.at_matsubara(name, index)


def at_time(solution, name, tau):
    """Field `name` of a solution at imaginary time(s) `tau`, per momentum.

    A thin wrapper of ``solution.at_time(name, tau)`` (see there).

    Parameters
    ----------
    solution : Solution
    name : str
        "g", "sigma", "chi0", "chi_s" or "chi_c".
    tau : float or array_like of float
        In [0, beta].

    Returns
    -------
    numpy.ndarray
        float64 of shape ``numpy.shape(tau) + (L1, L2)``.

    Raises
    ------
    ValueError, TypeError
        As Solution.at_time.
    """
    if not isinstance(solution, Solution):
        raise TypeError("solution must be a numcore.flex.Solution, got %r" % (type(solution).__name__,))
    return solution.at_time(name, tau)


__all__ = ["solve", "warm_start", "memory_bytes", "at_matsubara", "at_time", "Solution", "State", "IterationRecord", "history_dtype", "BASES"]
