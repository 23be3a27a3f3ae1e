"""The linearized Eliashberg equation on a FLEX solution.

    lambda Delta(k) = -(T/N_k) sum_k' V(k - k') |G(k')|^2 Delta(k'),   k = (k, i w_n)

with V_s = 3/2 U^2 chi_s - 1/2 U^2 chi_c + U (singlet: d_x2y2, d_xy, s,
s_ext) and V_t = -1/2 U^2 chi_s - 1/2 U^2 chi_c (triplet: p, its p_x
component). Per channel (an irreducible representation of C4v) the largest
positive eigenvalue lambda and its gap function Delta(k, i w_n); lambda = 1
marks the superconducting transition (numcore/eliashberg/eliashberg.hpp).

    pairing = numcore.eliashberg.solve(sol, channels=["d_x2y2"])
    pairing["d_x2y2"].eigenvalue, pairing["d_x2y2"].gap.shape   # (N, L, L)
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
#: Every channel, in the order solve() takes them by default.
CHANNELS = tuple(_D["channels"])


class Pairing(collections.abc.Mapping):
    """The results of one pairing solve: channel name -> ChannelResult, in the order solved.

    .T is the solution's temperature; .converged is True when every channel
    converged; .stopped when the search was stopped (progress or Ctrl-C),
    in which case the channels after the stopped one are absent.
    """

    def __init__(self, results, T, requested):
        self._results = collections.OrderedDict((r.channel, r) for r in results)
        self.T = T
        self.requested = tuple(requested)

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
        return "<numcore.eliashberg.Pairing T=%r {%s}>" % (self.T, inner)


def _channels(channels, solution):
    """The names asked for: the square's five on the square band, the names of
    the band's point group (Solution.channels; Mulliken and row names too) on
    any other, checked by the solver against that group."""
    offered = tuple(solution.channels)
    square = offered == CHANNELS
    if channels is None:
        return list(offered)
    if isinstance(channels, str):
        channels = [channels]
    out = []
    for c in channels:
        if not isinstance(c, str):
            raise TypeError("channels: a channel name is a string, got %r" % (c,))
        if square and c not in CHANNELS:
            raise ValueError("channels: unknown channel %r (one of %s)" % (c, ", ".join(CHANNELS)))
        out.append(c)
    if not out:
        raise ValueError("channels: at least one channel is needed")
    return out


def solve(solution, channels=None, *, tolerance=_D["pairing_tolerance"], max_iterations=_D["pairing_max_iterations"],
          subspace=_D["pairing_subspace"], threads=_D["threads"], progress=None):
    """Leading pairing eigenvalue and gap per channel; returns a Pairing (a mapping by channel).

      solution        a numcore.flex.Solution (solved or read from a file)
      channels        names among "d_x2y2" (B1g), "d_xy" (B2g), "s_ext" (A1g
                      with the on-site equal-time amplitude projected out),
                      "s" (A1g), "p" (E_u, p_x) on the square band; on any
                      other band (or the square on L1 != L2) the names of its
                      point group, solution.channels (e.g. "d", "f_x(x2-3y2)",
                      "p_x"; Mulliken and row names too); a name or a list;
                      None: all the band offers
      tolerance       on the eigenvalue's change and the residual, relative
                      to the kernel's scale
      max_iterations  applications of the kernel per channel
      subspace        largest search space (>= 3); each vector holds N L^2
                      doubles and twice this many are kept
      threads         OpenMP threads (<= 0: default); bits do not depend on it
      progress        callable(record) after every step of the eigen-search,
                      record a PairingRecord (channel, iterations, eigenvalue,
                      residual); returning False stops: that channel ends with
                      stopped = True and the later ones are not attempted.

    Each ChannelResult has .eigenvalue (lambda: the largest positive
    eigenvalue, 0 if none), .group, .irrep, .row, .gap (Delta(k, i w_n), float64 (N, L1, L2),
    max |Delta(k, i w_0)| = 1), .converged, .stopped, .iterations, .residual.

    Runs without the GIL; Ctrl-C stops it after the current step and raises
    KeyboardInterrupt whose .pairing holds the channels so far (the last one
    stopped). ValueError for an unknown channel or settings out of range.
    """
    if not isinstance(solution, Solution):
        raise TypeError("solution must be a numcore.flex.Solution, got %r" % (type(solution).__name__,))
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
    try:
        results = _numcore.pairing(solution, names, float(tolerance), int(max_iterations), int(subspace),
                                   int(threads), progress)
    except BaseException as e:
        if isinstance(getattr(e, "pairing", None), list):
            e.pairing = Pairing(e.pairing, solution.T, names)
        raise
    return Pairing(results, solution.T, names)


class Crossing:
    """Where lambda crosses 1: .temperature (nan when not bracketed), .bracketed, .note,
    and the .temperatures and .eigenvalues it was found from."""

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

    find_tc([sol1, sol2, ...])                 pairing solved on each Solution
                                               (keywords of solve() passed on)
    find_tc([pairing1, pairing2, ...])         Pairing results (their .T)
    find_tc([T1, T2, ...], [lam1, lam2, ...])  plain numbers
    find_tc([sol1, ...], [lam1, ...])          temperatures from the solutions

    Linear interpolation in log T between the two neighbouring points whose
    eigenvalues bracket 1 (the first such pair in the order given). Returns a
    Crossing (.temperature, nan with .bracketed False and .note saying why
    when no pair brackets 1).
    """
    items = list(solutions_or_temperatures)
    # The square's channels, and those of the bands of the solutions given.
    known = list(CHANNELS)
    for item in items:
        names = item.channels if isinstance(item, Solution) else (list(item) if isinstance(item, Pairing) else [])
        known += [c for c in names if c not in known]
    if channel not in known:
        raise ValueError("channel: unknown channel %r (one of %s)" % (channel, ", ".join(known)))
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


__all__ = ["solve", "find_tc", "Pairing", "ChannelResult", "PairingRecord", "Crossing", "CHANNELS"]
