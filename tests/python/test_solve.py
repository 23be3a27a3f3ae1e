"""numcore.flex.solve: the library's bits, the arrays as views, progress, errors."""

import gc
import math
import weakref

import numpy as np
import pytest

import numcore
from conftest import DENSITY, FIXED_MU, WARM, array_hash, solution_lines


@pytest.mark.parametrize("tag", ["density", "warm", "fixed_mu"])
def test_results_are_the_library_bits(reference, density_solution, tag):
    if tag == "density":
        s = density_solution
    elif tag == "warm":
        start = numcore.flex.warm_start(density_solution, T=WARM["T"], N=WARM["N"])
        assert array_hash(start.sigma) == reference["warm_start.sigma"]
        s = numcore.flex.solve(start=start, **WARM)
    else:
        s = numcore.flex.solve(**FIXED_MU)
    mine = solution_lines(tag, s)
    theirs = {k: v for k, v in reference.items() if k.startswith(tag + ".")}
    assert mine == theirs
    assert s.converged


def test_fields_follow_the_documented_layout(density_solution):
    s = density_solution
    L, N = s.L, s.N
    assert (s.g.shape, s.g.dtype) == ((N, L, L), np.complex128)
    assert (s.sigma.shape, s.sigma.dtype) == ((N, L, L), np.complex128)
    for f in (s.chi0, s.chi_s, s.chi_c):
        assert (f.shape, f.dtype) == ((N, L, L), np.float64)
    # Dyson's equation with w_n on the first axis and k = 2 pi (ix, iy) / L on the others.
    k = 2 * np.pi * np.arange(L) / L
    kx, ky = np.meshgrid(k, k, indexing="ij")
    eps = -2 * (np.cos(kx) + np.cos(ky)) - 4 * DENSITY["tp"] * np.cos(kx) * np.cos(ky)
    w = (2 * np.arange(N) + 1) * np.pi * s.T
    dyson = 1 / (1j * w[:, None, None] - (eps - s.mu)[None] - s.sigma)
    assert np.max(np.abs(s.g - dyson)) < 1e-13
    assert s.chi_s_max == s.chi_s[0].flat[s.chi_s_max_site] == s.chi_s[0].max()
    assert math.isclose(s.hartree, s.U * s.density / 2, rel_tol=1e-15)
    h = s.history
    assert h.dtype == numcore.flex.history_dtype and len(h) == s.iterations
    assert list(h["iteration"]) == list(range(1, s.iterations + 1))
    assert h["mu"][-1] == s.mu and h["residual"][-1] < 1e-8
    assert s.parameters == dict(L=8, N=64, T=0.1, U=3.0, t=1.0, tp=-0.15, n=0.9, mu=None)


def test_arrays_are_views_that_keep_their_owner_alive():
    s = numcore.flex.solve(L=4, N=16, T=0.2, U=2.0, n=1.0)
    owner = weakref.ref(s)
    g, g_again, history = s.g, s.g, s.history
    for a in (g, history, s.sigma, s.chi0, s.chi_s, s.chi_c):
        assert a.base is s and not a.flags.writeable and not a.flags.owndata
    del a
    assert np.shares_memory(g, g_again)  # the same storage each time, no copy
    copy = np.array(g)
    del s, g_again
    gc.collect()
    assert owner() is not None  # kept by the views
    assert np.array_equal(g, copy) and history["iteration"][0] == 1
    with pytest.raises(ValueError):
        g[0, 0, 0] = 0
    del g, history
    gc.collect()
    assert owner() is None  # and freed with the last of them


def test_progress_sees_every_iteration_and_can_stop():
    seen = []

    def progress(record):
        seen.append((record.iteration, record.residual, record.mu))
        return None if record.iteration < 3 else False

    s = numcore.flex.solve(L=8, N=32, T=0.1, U=3.0, n=0.9, progress=progress)
    assert (s.iterations, s.converged, s.stop_reason) == (3, False, "stopped by caller")
    assert seen == [(int(r["iteration"]), r["residual"], r["mu"]) for r in s.history]

    # Going on from it continues the history and reaches the uninterrupted fixed point.
    more = numcore.flex.solve(L=8, N=32, T=0.1, U=3.0, n=0.9, start=s, tolerance=1e-12)
    full = numcore.flex.solve(L=8, N=32, T=0.1, U=3.0, n=0.9, tolerance=1e-12)
    assert more.converged and list(more.history["iteration"]) == list(range(1, 4 + more.iterations))
    assert abs(more.mu - full.mu) < 1e-10 and np.max(np.abs(more.sigma - full.sigma)) < 1e-9


@pytest.mark.parametrize("keywords, name", [
    (dict(L=7), r"\bL\b"),
    (dict(N=1), r"\bN\b"),
    (dict(T=-0.1), r"\bT\b"),
    (dict(U=-1.0), r"\bU\b"),
    (dict(n=2.5), r"\bn\b"),
    (dict(n=0.9, mu=0.0), r"\bn\b.*\bmu\b"),
    (dict(tp=math.nan), r"\btp\b"),
    (dict(tolerance=0.0), r"\btolerance\b"),
    (dict(max_iterations=0), r"\bmax_iterations\b"),
    (dict(mixing="pulay"), r"\bmixing\b"),
    (dict(mixing_weight=1.5), r"\bmixing_weight\b"),
    (dict(anderson_depth=21), r"\banderson_depth\b"),
    (dict(density_tolerance=-1.0), r"\bdensity_tolerance\b"),
    (dict(stoner_limit=1.0), r"\bstoner_limit\b"),
    (dict(stoner_limit_final=1.0), r"\bstoner_limit_final\b"),
    (dict(hold_secant="linear"), r"\bhold_secant\b"),
    (dict(basis="ir"), r"\bbasis\b"),
])
def test_bad_values_raise_value_error_naming_the_parameter(keywords, name):
    args = dict(L=4, N=16, T=0.2, U=2.0)
    if "mu" not in keywords:
        args["n"] = 1.0
    args.update(keywords)
    with pytest.raises(ValueError, match=name):
        numcore.flex.solve(**args)


def test_other_argument_errors():
    with pytest.raises(MemoryError, match=r"needs \d+ bytes"):
        numcore.flex.solve(L=1024, N=16384, T=0.01, n=0.9)
    with pytest.raises(TypeError, match=r"\bstart\b"):
        numcore.flex.solve(L=4, N=16, T=0.2, n=1.0, start=np.zeros((16, 4, 4)))
    with pytest.raises(TypeError, match=r"\bT\b"):
        numcore.flex.solve(L=4, N=16, T="hot", n=1.0)
    with pytest.raises(TypeError, match=r"\bsymmetrise\b"):
        numcore.flex.solve(L=4, N=16, T=0.2, n=1.0, symmetrise=1)
    with pytest.raises(ValueError, match=r"Sigma holds 256 values, the grid needs 512"):
        numcore.flex.solve(L=4, N=32, T=0.2, n=1.0, start=numcore.flex.State(0.0, np.zeros((16, 4, 4), complex)))
    with pytest.raises(ValueError, match=r"\bN\b"):
        numcore.flex.warm_start(numcore.flex.solve(L=4, N=16, T=0.2, n=1.0), T=0.1, N=7)
    assert numcore.flex.memory_bytes(L=1024, N=16384) > 10**12


def test_help_explains_every_keyword():
    import inspect
    import re
    for function in (numcore.flex.solve, numcore.eliashberg.solve):
        for name in inspect.signature(function).parameters:
            assert re.search(r"\n\s+(\w+, )*%s\b" % name, function.__doc__), (function.__name__, name)


def test_moving_hold_reaches_the_solution_the_ordinary_hold_gives():
    # The held map's fixed point at a limit of 0.5 is not the solution; the
    # hold moving up to 0.999 (and symmetrised Sigma) lands on it.
    args = dict(L=8, N=32, T=0.2, U=3.0, n=0.9, tolerance=1e-11, threads=1)
    plain = numcore.flex.solve(**args)
    held = numcore.flex.solve(stoner_limit=0.5, **args)
    assert plain.converged and not held.converged
    assert held.stop_reason == "held at the Stoner limit"
    for secant in ("log_distance", "inverse_distance"):
        moving = numcore.flex.solve(stoner_limit=0.5, stoner_limit_final=0.999, hold_secant=secant,
                                    symmetrise=True, **args)
        assert moving.converged, secant
        assert abs(moving.mu - plain.mu) < 1e-9, secant
        assert np.abs(moving.sigma - plain.sigma).max() < 1e-8 * np.abs(plain.sigma).max(), secant
