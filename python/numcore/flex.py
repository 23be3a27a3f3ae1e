"""The self-consistent FLEX solver of the one-band Hubbard model.

Model and conventions (as numcore/flex/solver.hpp and grid.hpp)::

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
by frequency on either with Solution.at_matsubara, at_time, static, lowest::

    sol = numcore.flex.solve(L=32, T=0.1, U=4.0, n=0.85, N=256)   # the uniform grid (N given)
    sol.mu, sol.g.shape       # (N, L, L), G[n, ix, iy] on the uniform grid
    sol.static("chi_s")       # chi_s(q, 0), (L, L), on either representation
    sol.at_matsubara("sigma", np.arange(-4, 4))   # (8, L, L)
    tri = numcore.flex.solve(L=(24, 12), lattice="triangular", hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0)],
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


_INT64 = (-2 ** 63, 2 ** 63 - 1)


def _integer(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, got %r" % (name, value))
    value = int(value)
    if not _INT64[0] <= value <= _INT64[1]:
        # what C++ cannot hold is refused here, naming the keyword, before any conversion
        raise ValueError("%s: the integer %d lies outside the 64-bit range" % (name, value))
    return value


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


#: The largest |R1|, |R2| of a hopping (the program's limit too).
_LARGEST_RANGE = 1 << 16


def _band(lattice, ratio, a1, a2, hopping, t, tp):
    """The band keywords as the module's solve takes them: a1, a2 and hopping rows, or None for the t, tp band."""
    if hopping is None:
        for name, value in (("lattice", lattice), ("ratio", ratio), ("a1", a1), ("a2", a2)):
            if value is not None:
                raise ValueError("%s = %r needs its band: give hopping=[(R1, R2, t), ...] too" % (name, value))
        return None
    for name, value in (("t", t), ("tp", tp)):
        if value is not None:
            raise ValueError("%s is the square's shorthand; it cannot stand beside hopping" % (name,))
    if lattice is not None and (a1 is not None or a2 is not None):
        raise ValueError("give either lattice or the primitive vectors a1, a2, not both")
    if (a1 is None) != (a2 is None):
        raise ValueError("a1 and a2 are given together")
    if lattice is None and a1 is None:
        raise ValueError('hopping: a hopping list needs its lattice: give lattice = "square" | "triangular" | '
                         '"rectangular", or the primitive vectors a1, a2')
    if lattice is not None:
        if lattice not in ("square", "triangular", "rectangular"):
            raise ValueError("lattice = %r is not 'square', 'triangular' or 'rectangular'" % (lattice,))
        if (lattice == "rectangular") != (ratio is not None):
            raise ValueError("ratio = |a2| / |a1| belongs to lattice = 'rectangular' (and it needs one)")
        a1, a2 = _numcore.lattice_vectors(lattice, 1.0 if ratio is None else number("ratio", ratio))
    elif ratio is not None:
        raise ValueError("ratio belongs to lattice = 'rectangular'")
    vectors = []
    for name, a in (("a1", a1), ("a2", a2)):
        a = list(a)
        if len(a) != 2:
            raise ValueError("%s = %r: two Cartesian components are needed" % (name, a))
        vectors.append([number(name, x) for x in a])
    hopping = list(hopping)
    if not hopping:
        raise ValueError("hopping: expected a non-empty array of [R1, R2, t]")
    rows = []
    for i, row in enumerate(hopping):
        row = tuple(row)
        if len(row) != 3:
            raise ValueError("hopping[%d] = %r: expected (R1, R2, t)" % (i, row))
        r1, r2 = _integer("hopping[%d] R1" % i, row[0]), _integer("hopping[%d] R2" % i, row[1])
        if abs(r1) > _LARGEST_RANGE or abs(r2) > _LARGEST_RANGE:
            raise ValueError("hopping: |R1| and |R2| must be at most %d" % _LARGEST_RANGE)
        rows.append((r1, r2, number("hopping[%d] t" % i, row[2])))
    return dict(a1=vectors[0], a2=vectors[1], hoppings=rows)


_UNSET = object()


def solve(*, L=_D["L"], T=None, beta=None, U=_D["U"], n=None, mu=None, t=None, tp=None, lattice=None, ratio=None,
          a1=None, a2=None, hopping=None, basis=None, eps=1e-10, omega_max=None, N=None,
          tolerance=_D["tolerance"], max_iterations=_D["max_iterations"], mixing=_D["mixing"],
          mixing_weight=_D["mixing_weight"], anderson_depth=_D["anderson_depth"],
          density_tolerance=_D["density_tolerance"], stoner_limit=_D["stoner_limit"],
          stoner_limit_final=_D["stoner_limit_final"], hold_secant=_D["hold_secant"], symmetrise=_D["symmetrise"],
          threads=_D["threads"], start=None, progress=None, hoppings=_UNSET):
    """Solve the FLEX equations self-consistently.

    The keywords are the input file's keys of the ``flex`` program
    ([model], [grid], [solver]); every value is judged by the same rules, and
    a refusal carries the same words. Energies are in units of your choice,
    the same for all (t = 1 by default).

    Parameters
    ----------
    L : int or (int, int)
        Lattice side, a product of powers of 2, 3 and 5 in 2..1024: one
        integer (the L x L grid) or (L1, L2), L1 momenta along b1 and L2
        along b2.
    T, beta : float
        The temperature or beta = 1/T: exactly one of them (without either,
        T = 0.1); beta W <= 1e5 and T <= 1e3 W (W the band width on the grid).
    U : float
        On-site interaction, 0 <= U <= 100 W.
    n, mu : float
        Exactly one: the target total density (both spins), in
        [1e-6, 2 - 1e-6] (mu is then solved for after every iteration, to
        density_tolerance), or a fixed chemical potential, ``abs(mu) <= 10 (W + U)``,
        the one in G (Hartree term included).
    t, tp : float
        Nearest- and next-nearest-neighbour hopping t and t' of the square
        (defaults 1 and 0), ``abs(t)``, ``abs(t') <= 1e3``:
        ``eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky``.
    lattice : {"square", "triangular", "rectangular"}, optional
        The lattice of a ``hopping`` list (a2 at 120 degrees for
        "triangular"); or give a1, a2.
    ratio : float, optional
        The length ratio ``abs(a2) / abs(a1)`` of lattice="rectangular", in
        [1e-3, 1e3].
    a1, a2 : (float, float), optional
        The primitive vectors (Cartesian) of a ``hopping`` list.
    hopping : sequence of (int, int, float), optional
        Any other band: rows (R1, R2, t), R in units of a1, a2 (each -R
        implied, or given with the same value), ``abs(t) <= 1e3``,
        ``eps(k) = sum_R t(R) exp(i k.R)``. Needs ``lattice`` or ``a1``, ``a2``.
        Every ``abs(R1) < L1/2`` and ``abs(R2) < L2/2``: a reach of half the grid is
        aliased onto a shorter vector. The band's point group is found from
        the hoppings and kept to the operations that map the L1 x L2 grid
        onto itself (Solution.point_group, Solution.channels).
    basis : {"dlr", "matsubara"}, optional
        Representation of the frequency dependence: "dlr" (the discrete
        Lehmann representation, the default: the fields hold r nodes,
        Solution.basis names their Matsubara indices; read them at any index
        with Solution.at_matsubara, at_time, static, lowest) or "matsubara" (the uniform grid of
        N frequencies). Without it, "matsubara" when N is given, else "dlr".
    eps : float
        The DLR's tolerance, in [1e-14, 1e-2] (basis="dlr").
    omega_max : float, optional
        The DLR's real-frequency cutoff, at least W + U/2; None: the default
        max(2 W, W + U/2). omega_max / T must lie in [1, 1e7].
    N : int, optional
        basis="matsubara" only: the number of non-negative fermionic
        Matsubara frequencies kept, w_n = (2n + 1) pi T, n = 0..N-1, a
        product of powers of 2, 3 and 5 in 2..16384 (default 1024); bosonic
        nu_m = 2 m pi T, m = 0..N-1; imaginary time tau_l = l beta / (2N),
        l = 0..2N.
    tolerance : float
        Stop when ``sum abs(Sigma' - Sigma) / sum abs(Sigma') < tolerance``
        (sums over every slice and momentum; tolerance > 0).
    max_iterations : int
        Iteration limit, 1..1000000 (not converged when reached).
    mixing : {"anderson", "linear"}
        Pulay mixing of the last anderson_depth steps, or linear:
        Sigma + mixing_weight (Sigma' - Sigma).
    mixing_weight : float
        Weight of the new Sigma, in (0, 1].
    anderson_depth : int
        Past steps kept by Anderson mixing, 1..20.
    density_tolerance : float
        ``abs(n(mu) - n)`` reached by the mu search (> 0).
    stoner_limit : float
        U max_q chi0(q, 0) is held below this while iterating (RPA
        denominators use U' = stoner_limit / max chi0), in (0, 1 - 1e-12];
        a fixed point reached held is reported as not converged ("held at
        the Stoner limit").
    stoner_limit_final : float
        0: the hold stays at stoner_limit; else, in [stoner_limit,
        1 - 1e-12], each time the held map settles the limit moves towards
        the instability, up to this one, and the last stage iterates the map
        at U (for low temperatures; numcore/flex/solver.hpp).
    hold_secant : {"log_distance", "inverse_distance"}
        How the moving hold places its stages: the secant of the held gap in
        ln(1 - limit), half of the way, or the secant in 1 / (1 - limit), the
        whole way, with a guard over the last stage (for a peak of chi_s on
        one grid momentum very close to the instability;
        numcore/flex/strategies.hpp).
    symmetrise : bool
        True: Sigma averaged over the band's point group at every step
        (keeps the iteration off solutions that break the lattice's symmetry
        near the instability).
    threads : int
        OpenMP threads, 0..1024 (0: OpenMP's default); the bits of every
        result do not depend on it.
    start : State or Solution, optional
        A State (numcore.flex.warm_start, a results file's restart) or a
        Solution (its mu, Sigma and history; a DLR solution carried into this
        basis keeps its history too) to continue
        from; None: Sigma = 0.
    progress : callable, optional
        Called as progress(record) after every iteration with an
        IterationRecord (iteration, residual, mu, density, stoner,
        effective_U, seconds); returning False stops the loop after that
        iteration (stop_reason "stopped by caller"); None or True goes on. An
        exception it raises stops the loop too and is raised from solve with
        the solution so far as its .solution.
    hoppings : sequence of (int, int, float), optional
        The old name of ``hopping``, read for this release with a
        DeprecationWarning.

    Returns
    -------
    Solution
        The solution; ``converged`` tells whether the iteration reached the
        tolerance at U.

    Raises
    ------
    ValueError
        A value out of its range, or keywords that do not go together; the
        message starts with the keyword and gives the rule, in the words of
        the ``flex`` program.
    TypeError
        A value of the wrong type, naming the keyword.
    MemoryError
        The fields (numcore.flex.memory_bytes) exceed 3/4 of the physical
        memory; the message gives the bytes needed.
    KeyboardInterrupt
        Ctrl-C (SIGINT) stops the solve at the end of the current iteration
        (it runs without the GIL); its .solution is the last state, a
        complete Solution (not converged).

    Examples
    --------
    >>> sol = numcore.flex.solve(L=32, T=0.1, U=4.0, n=0.85)              # doctest: +SKIP
    >>> uni = numcore.flex.solve(L=32, T=0.1, U=4.0, n=0.85, N=256)       # doctest: +SKIP
    >>> tri = numcore.flex.solve(L=(24, 12), lattice="triangular",
    ...                          hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0)],
    ...                          T=0.1, U=4.0, n=1.2)                      # doctest: +SKIP
    """
    if hoppings is not _UNSET:
        import warnings
        warnings.warn("numcore.flex.solve: the keyword hoppings is now hopping; the old name is read for this release",
                      DeprecationWarning, stacklevel=2)
        if hopping is not None:
            raise ValueError("hopping: give either hopping or its old name hoppings, not both")
        hopping = hoppings
    if basis is None:
        basis = "dlr" if N is None else "matsubara"
    _check_basis(basis)
    dlr_args = {}
    if basis == "dlr":
        if N is not None:
            raise ValueError("N belongs to basis='matsubara'; the DLR chooses its own nodes (eps, omega_max)")
        w = 0.0 if omega_max is None else number("omega_max", omega_max)
        if omega_max is not None and not (math.isfinite(w) and w > 0.0):
            raise ValueError("omega_max: must be a positive finite energy, got %r" % (omega_max,))
        dlr_args = dict(basis="dlr", eps=number("eps", eps), omega_max=w)
        N = 2
    else:
        for name, value, default in (("eps", eps, 1e-10), ("omega_max", omega_max, None)):
            if value != default:
                raise ValueError("%s belongs to basis='dlr' (this grid is 'matsubara')" % (name,))
        N = _D["N"] if N is None else N
    if T is not None and beta is not None:
        raise ValueError("T, beta: give either the temperature T or beta = 1/T, not both")
    temperature_name = "T"
    if beta is not None:
        beta = number("beta", beta)
        if not (math.isfinite(beta) and beta > 0.0):
            raise ValueError("beta: beta must be a finite number > 0, got %r" % (beta,))
        T, temperature_name = 1.0 / beta, "beta"
    elif T is None:
        T = _D["T"]
    if (n is None) == (mu is None):
        raise ValueError("exactly one of n (density) and mu (chemical potential) must be given, got n = %r, mu = %r"
                         % (n, mu))
    band = _band(lattice, ratio, a1, a2, hopping, t, tp)
    L1, L2 = _sides(L)
    args = dict(L=L1, L2=L2, N=_integer("N", N), T=number(temperature_name, T), U=number("U", U),
                t=number("t", _D["t"] if t is None else t), tp=number("tp", _D["tp"] if tp is None else tp))
    if band is not None:
        # t and t' belong to the square's shorthand: 0 beside a band of its own, as the flex program records them
        args.update(band, t=0.0, tp=0.0)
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
                          start=start, progress=progress, temperature_name=temperature_name, **args, **dlr_args)


def warm_start(previous, *, T, N=None):
    """A State to start the solve at temperature T (and N frequencies) from `previous`.

    Sigma is carried over in frequency: linear in w_n between the old
    frequencies, held below the first, continued above the last as
    Re Sigma ~ 1/w^2, Im Sigma ~ 1/w; mu is kept, the history starts empty.
    Same lattice (L, or L1 x L2).

    Parameters
    ----------
    previous : Solution
        The solution to start from.
    T : float
        The temperature of the coming solve.
    N : int, optional
        Frequencies of the uniform grid; defaults to previous.N. A DLR
        solution needs N, or pass it directly as solve(start=previous).

    Returns
    -------
    State
        Pass it as solve(start=...) with the same model at T.

    Raises
    ------
    ValueError
        A DLR solution without N; values out of range.
    TypeError
        `previous` not a Solution.

    Examples
    --------
    ::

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
    """Bytes of memory a solve on the uniform grid takes (all fields at once).

    Parameters
    ----------
    L : int or (int, int)
        The side of the L x L grid, or (L1, L2) for L1 x L2; each a product
        of powers of 2, 3 and 5 in 2..1024.
    N : int
        Fermionic Matsubara frequencies, a product of powers of 2, 3 and 5 in
        2..16384.
    mixing : {"anderson", "linear"}
        Anderson mixing keeps 2 anderson_depth Sigma-sized fields besides.
    anderson_depth : int
        Past steps kept by Anderson mixing, 1..20.

    Returns
    -------
    int
        The bytes, counted without wrap-around.

    Raises
    ------
    ValueError
        A size out of range (L = 0 or N = 0 included), naming the keyword,
        in the words solve uses.
    TypeError
        A value of the wrong type.
    """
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
