"""numcore.eliashberg: the library's bits, the gap as a view with its symmetry, find_tc."""

import gc
import math
import weakref

import numpy as np
import pytest

import numcore
from conftest import array_hash


@pytest.fixture(scope="module")
def pairing(density_solution):
    return numcore.eliashberg.solve(density_solution, ["d_x2y2", "p"], threads=2)


def test_eigenvalues_and_gaps_are_the_library_bits(reference, pairing):
    assert list(pairing) == ["d_x2y2", "p"] and pairing.converged and not pairing.stopped
    for name, r in pairing.items():
        assert r.channel == name and r.converged and not r.stopped
        assert float.hex(r.eigenvalue) == reference["pairing.%s.eigenvalue" % name]
        assert str(r.iterations) == reference["pairing.%s.iterations" % name]
        assert array_hash(r.gap) == reference["pairing.%s.gap" % name]


def test_gap_layout_and_symmetry(density_solution, pairing):
    d = pairing["d_x2y2"]
    L, N = density_solution.L, density_solution.N
    assert (d.gap.shape, d.gap.dtype) == ((N, L, L), np.float64)
    assert np.max(np.abs(d.gap[0])) == 1.0 and d.T == density_solution.T
    # B1g: odd under kx <-> ky, even under kx -> -kx (axes 1 and 2 are ix, iy).
    assert np.max(np.abs(d.gap + d.gap.transpose(0, 2, 1))) < 1e-12
    assert np.max(np.abs(d.gap - np.roll(d.gap[:, ::-1, :], 1, axis=1))) < 1e-12
    # p_x: odd in kx, even in ky.
    p = pairing["p"].gap
    assert np.max(np.abs(p + np.roll(p[:, ::-1, :], 1, axis=1))) < 1e-12
    assert np.max(np.abs(p - np.roll(p[:, :, ::-1], 1, axis=2))) < 1e-12


def test_gap_is_a_view_that_keeps_its_result_alive(density_solution):
    r = numcore.eliashberg.solve(density_solution, "d_x2y2", threads=1)["d_x2y2"]
    owner = weakref.ref(r)
    gap = r.gap
    assert gap.base is r and np.shares_memory(gap, r.gap) and not gap.flags.writeable
    copy = np.array(gap)
    del r
    gc.collect()
    assert owner() is not None and np.array_equal(gap, copy)
    del gap
    gc.collect()
    assert owner() is None


def test_find_tc_interpolates_in_log_t():
    # Closed form: log Tc = log T1 + (1 - l1) / (l2 - l1) (log T2 - log T1).
    T, lam = [0.1, 0.05, 0.02], [0.8, 0.9, 1.2]
    c = numcore.eliashberg.find_tc(T, lam)
    expected = math.exp(math.log(0.05) + (1 - 0.9) / (1.2 - 0.9) * (math.log(0.02) - math.log(0.05)))
    assert c.bracketed and math.isclose(c.temperature, expected, rel_tol=1e-14)
    below = numcore.eliashberg.find_tc(T, [0.5, 0.6, 0.7])
    assert not below.bracketed and math.isnan(below.temperature) and "not bracketed" in below.note


def test_find_tc_over_solutions_solves_their_pairing():
    sols = [numcore.flex.solve(L=8, N=32, T=T, U=3.0, n=0.9, threads=1) for T in (0.2, 0.1)]
    lambdas = [numcore.eliashberg.solve(s, "d_x2y2", threads=1)["d_x2y2"].eigenvalue for s in sols]
    c = numcore.eliashberg.find_tc(sols, threads=1)
    assert c.eigenvalues == lambdas and c.temperatures == [0.2, 0.1]
    assert c.note == numcore.eliashberg.find_tc([0.2, 0.1], lambdas).note


@pytest.mark.parametrize("call, match", [
    (lambda s: numcore.eliashberg.solve(s, ["d_wave"]), r"channels: unknown channel 'd_wave'"),
    (lambda s: numcore.eliashberg.solve(s, ["p"], subspace=2), r"\bsubspace\b"),
    (lambda s: numcore.eliashberg.solve(s, ["p"], tolerance=0.0), r"\btolerance\b"),
    (lambda s: numcore.eliashberg.find_tc([0.1, 0.05], [0.9]), r"\blambdas\b"),
    (lambda s: numcore.eliashberg.find_tc([0.1, -0.05], [0.9, 1.1]), r"temperature"),
])
def test_bad_arguments_raise_value_error(density_solution, call, match):
    with pytest.raises(ValueError, match=match):
        call(density_solution)
