"""The linearized Eliashberg equation on a FLEX solution::

    lambda Delta(k) = -(T/N_k) sum_k' V(k - k') |G(k')|^2 Delta(k'),   k = (k, i w_n)

with V_s = 3/2 U^2 chi_s - 1/2 U^2 chi_c + U (singlet: d_x2y2, d_xy, s,
s_ext) and V_t = -1/2 U^2 chi_s - 1/2 U^2 chi_c (triplet: p, its p_x
component). Per channel (an irreducible representation of the band's point
group, channel_table() lists every group's) the largest positive eigenvalue
lambda and its gap function Delta(k, i w_n); lambda = 1 marks the
superconducting transition (numcore/eliashberg/eliashberg.hpp)::

    pairing = numcore.eliashberg.solve(sol, channels=["d_x2y2"])
    pairing["d_x2y2"].eigenvalue, pairing["d_x2y2"].lowest()   # lambda, Delta(k, i pi T)
"""

import collections.abc
import math
import numbers

from . import _numcore
from .flex import Solution
from ._records import check_callable, number

ChannelResult = _numcore.ChannelResult
PairingRecord = _numcore.PairingRecord

_D = _numcore.defaults()
#: The square's five channels, in the order solve() takes them there by default.
CHANNELS = tuple(_D["channels"])


class Pairing(collections.abc.Mapping):
    """The results of one pairing solve: channel name -> ChannelResult, in the order asked.

    Every name asked for is a key; two names of one channel (``"B1g"`` and
    ``"d_x2y2"`` on the square, ``"B1u"`` and ``"p_x"`` on C2v) were solved
    once and give the same ChannelResult (its ``.channel`` is the name
    first asked).

    Attributes
    ----------
    T : float
        The solution's temperature.
    requested : tuple of str
        The names asked for, in order.
    converged : bool
        True when every channel asked for converged.
    stopped : bool
        True when the search was stopped (progress or Ctrl-C); the channels
        after the stopped one are absent.
    allow_unconverged : bool
        True when solved on a FLEX solution that had not converged, as
        asked with ``solve(..., allow_unconverged=True)``.
    solution_converged : bool or None
        Whether that FLEX solution had converged (None when unknown, as for
        results read from a file).
    """

    def __init__(self, results, T, requested, of_asked=None, allow_unconverged=False, solution_converged=None):
        results = list(results)
        self.T = T
        self.requested = tuple(requested)
        if of_asked is None:
            of_asked = range(len(results))
            names = [r.channel for r in results]
        else:
            names = self.requested
        self._results = collections.OrderedDict()
        for name, i in zip(names, of_asked):
            if i < len(results):
                self._results[name] = results[i]
        self.allow_unconverged = bool(allow_unconverged)
        self.solution_converged = solution_converged

    def __getitem__(self, channel):
        return self._results[channel]

    def __iter__(self):
        return iter(self._results)

    def __len__(self):
        return len(self._results)

    @property
    def converged(self):
        return len(self._results) == len(self.requested) and all(r.converged for r in self._results.values())

    @property
    def stopped(self):
        return any(r.stopped for r in self._results.values())

    @property
    def eigenvalues(self):
        """{channel: lambda}."""
        return {c: r.eigenvalue for c, r in self._results.items()}

    def __repr__(self):
        inner = ", ".join("%s: %.6g" % (c, r.eigenvalue) for c, r in self._results.items())
        note = " (on an unconverged solution)" if self.allow_unconverged and self.solution_converged is False else ""
        return "<numcore.eliashberg.Pairing T=%r {%s}%s>" % (self.T, inner, note)


def channel_table():
    """The pairing channels every point group offers, from the groups themselves.

    Returns
    -------
    dict
        Group name ("C2", "C2v", "C4", "C4v", "C6", "C6v") -> list of
        ``(irrep, name, parity)``: the representation with its parity label
        ("B1g", "E1u"), a name solve() takes for it (pairing names first,
        then the rows of a two-dimensional representation: "p_x", "p_y";
        its Mulliken names "B1g" or "B1" are accepted too), and "even"
        (singlet pairing) or "odd" (triplet). Every name is accepted on every
        band of that group, the square's C4v included.
    """
    return {group: list(rows) for group, rows in _numcore.channel_table().items()}


def _channels(channels, solution):
    """The names asked for (Solution.channels by default), as a list of strings;
    whether the band's group has them is checked by the solver."""
    if channels is None:
        return list(solution.channels)
    if isinstance(channels, str):
        channels = [channels]
    out = []
    for c in channels:
        if not isinstance(c, str):
            raise TypeError("channels: a channel name is a string, got %r" % (c,))
        out.append(c)
    if not out:
        raise ValueError("channels: at least one channel is needed")
    return out


def solve(solution, channels=None, *, tolerance=_D["pairing_tolerance"], max_iterations=_D["pairing_max_iterations"],
          subspace=_D["pairing_subspace"], threads=_D["threads"], progress=None, allow_unconverged=False):
    """Leading pairing eigenvalue and gap per channel.

    Parameters
    ----------
    solution : numcore.flex.Solution
        Solved or read from a file, on either representation.
    channels : str or list of str, optional
        Names of the band's point group (``numcore.eliashberg.channel_table()``
        lists every group's): pairing names ("d_x2y2", "d_xy", "s", "s_ext",
        "p", "g_xy(x2-y2)" on the square; "d", "f_x(x2-3y2)", ... on the
        triangular lattice), Mulliken names with or without parity ("B1g",
        "B1", "E2g") and row names ("p_x", "p_y"), alike on every band. A
        two-dimensional representation asked for as a whole is solved in
        its first row. Two names of one channel are solved once, and the
        result is returned under both. None: ``solution.channels``.
    tolerance : float
        On the eigenvalue's change and the residual, relative to the kernel's scale.
    max_iterations : int
        Applications of the kernel per channel.
    subspace : int
        Largest search space (>= 3); each vector holds slices * L1 * L2
        doubles and twice this many are kept.
    threads : int
        OpenMP threads (<= 0: default); the bits do not depend on it.
    progress : callable, optional
        ``progress(record)`` after every step of the eigen-search, record a
        PairingRecord (channel, iterations, eigenvalue, residual); returning
        False stops: that channel ends with stopped = True and the later ones
        are not attempted.
    allow_unconverged : bool
        False (default): a solution that has not converged is refused. True:
        solved anyway, and the Pairing records it (``.allow_unconverged``,
        ``.solution_converged``).

    Returns
    -------
    Pairing
        A mapping name -> ChannelResult (``.eigenvalue``: the largest
        positive eigenvalue, 0 if none; ``.gap``; ``.at_matsubara(n)``,
        ``.at_time(tau)``, ``.lowest()``; ``.group``, ``.irrep``, ``.row``,
        ``.converged``, ``.stopped``, ``.iterations``, ``.residual``).

    Raises
    ------
    ValueError
        A solution that has not converged (without allow_unconverged=True),
        a name the band's group does not have (the message lists its names),
        settings out of range.
    TypeError
        Arguments of the wrong type.
    KeyboardInterrupt
        Ctrl-C, after the current step; its ``.pairing`` holds the channels
        so far (the last one stopped). The solve runs without the GIL.
    """
    if not isinstance(solution, Solution):
        raise TypeError("solution must be a numcore.flex.Solution, got %r" % (type(solution).__name__,))
    if not isinstance(allow_unconverged, bool):
        raise TypeError("allow_unconverged must be True or False, got %r" % (allow_unconverged,))
    if not solution.converged and not allow_unconverged:
        raise ValueError("solution: the FLEX solution has not converged (%s after %d iterations); its pairing "
                         "eigenvalues would be those of an unfinished iteration. Solve further (solve(start=solution)) "
                         "or pass allow_unconverged=True" % (solution.stop_reason, solution.iterations))
    names = _channels(channels, solution)
    for name, value in (("max_iterations", max_iterations), ("subspace", subspace), ("threads", threads)):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral):
            raise TypeError("%s must be an integer, got %r" % (name, value))
    if not number("tolerance", tolerance) > 0:
        raise ValueError("tolerance = %r is not positive" % (tolerance,))
    if max_iterations < 1:
        raise ValueError("max_iterations = %r is below 1" % (max_iterations,))
    if subspace < 3:
        raise ValueError("subspace = %r is below 3" % (subspace,))
    check_callable(progress)
    distinct, of_asked = _numcore.select_channels(solution, names)
    made = lambda results: Pairing(results, solution.T, names, of_asked, allow_unconverged, solution.converged)
    try:
        results = _numcore.pairing(solution, distinct, float(tolerance), int(max_iterations), int(subspace),
                                   int(threads), progress)
    except BaseException as e:
        if isinstance(getattr(e, "pairing", None), list):
            e.pairing = made(e.pairing)
        raise
    return made(results)


class Crossing:
    """Where lambda crosses 1, as find_tc found it.

    Attributes
    ----------
    temperature : float
        The crossing temperature (nan when not bracketed).
    bracketed : bool
        True when two neighbouring points bracket lambda = 1.
    note : str
        How it was found, or why not.
    temperatures, eigenvalues : list of float
        The points it was found from.
    """

    def __init__(self, bracketed, temperature, note, temperatures, eigenvalues):
        self.bracketed = bool(bracketed)
        self.temperature = temperature if bracketed else math.nan
        self.note = note
        self.temperatures = list(temperatures)
        self.eigenvalues = list(eigenvalues)

    def __repr__(self):
        return "<numcore.eliashberg.Crossing T_c=%r: %s>" % (self.temperature, self.note)


def find_tc(solutions_or_temperatures, lambdas=None, *, channel="d_x2y2", **pairing_settings):
    """Where the leading eigenvalue of `channel` crosses 1 over a temperature sequence.

    Linear interpolation in log T between the two neighbouring points whose
    eigenvalues bracket 1 (the first such pair in the order given).

    Parameters
    ----------
    solutions_or_temperatures : sequence
        Solutions (the pairing is solved on each, the keywords of solve()
        passed on; or their temperatures, with `lambdas`), Pairing results
        (their .T) or plain temperatures (with `lambdas`).
    lambdas : sequence of float, optional
        The eigenvalues at those temperatures.
    channel : str
        The channel followed (default "d_x2y2").
    **pairing_settings
        Passed on to solve() when it is called.

    Returns
    -------
    Crossing
        ``.temperature`` (nan with ``.bracketed`` False and ``.note`` saying
        why when no pair brackets 1).

    Examples
    --------
    ::

        find_tc([sol1, sol2, ...])                 # pairing solved on each Solution
        find_tc([pairing1, pairing2, ...])         # Pairing results (their .T)
        find_tc([T1, T2, ...], [lam1, lam2, ...])  # plain numbers
        find_tc([sol1, ...], [lam1, ...])          # temperatures from the solutions
    """
    items = list(solutions_or_temperatures)
    if not isinstance(channel, str):
        raise TypeError("channel: a channel name is a string, got %r" % (channel,))
    # the names are checked by solve() against each solution's group
    temperatures = []
    computed = []
    for i, item in enumerate(items):
        if isinstance(item, Solution):
            temperatures.append(item.T)
            if lambdas is None:
                computed.append(solve(item, [channel], **pairing_settings)[channel].eigenvalue)
        elif isinstance(item, Pairing):
            temperatures.append(item.T)
            if lambdas is None:
                if channel not in item:
                    raise ValueError("solutions_or_temperatures[%d]: no channel %s in this pairing result"
                                     % (i, channel))
                computed.append(item[channel].eigenvalue)
        else:
            temperatures.append(number("solutions_or_temperatures[%d]" % i, item))
    if lambdas is None:
        if len(computed) != len(items):
            raise ValueError("lambdas: needed with plain temperatures")
        lambdas = computed
    lambdas = [number("lambdas[%d]" % i, x) for i, x in enumerate(lambdas)]
    if len(lambdas) != len(temperatures):
        raise ValueError("lambdas: %d eigenvalues for %d temperatures" % (len(lambdas), len(temperatures)))
    bracketed, temperature, note = _numcore.find_crossing(temperatures, lambdas)
    return Crossing(bracketed, temperature, note, temperatures, lambdas)


__all__ = ["solve", "find_tc", "channel_table", "Pairing", "ChannelResult", "PairingRecord", "Crossing", "CHANNELS"]
