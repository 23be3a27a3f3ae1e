"""numcore.flex.solve(basis="dlr") and the readers of a DLR solution, against
the uniform grid and closed forms."""

import math

import numpy as np
import pytest

import numcore


def test_dlr_solve_agrees_with_the_uniform_grid():
    common = dict(L=8, T=0.1, U=2.0, n=0.85, tolerance=1e-12)
    u = numcore.flex.solve(N=512, **common)
    d = numcore.flex.solve(basis="dlr", **common)
    assert d.converged and u.converged
    r = len(d.basis["fermion_n"])
    assert d.sigma.shape == (r, 8, 8) and d.chi_s.shape == (r, 8, 8)
    assert d.basis["Lambda"] == pytest.approx(16.0 / 0.1)
    # the uniform grid at N = 512 errs by about 1e-7 here (N^-3)
    assert abs(d.mu - u.mu) < 1e-6
    for n in (0, 1, 7, 100):
        assert np.abs(numcore.flex.at_matsubara(d, "sigma", n) - u.sigma[n]).max() < 1e-6
    for m in (0, 3):
        assert np.abs(numcore.flex.at_matsubara(d, "chi_s", m) - u.chi_s[m]).max() < 1e-6
    # at a node the stored slice itself
    i = 3
    n_i = int(d.basis["fermion_n"][i])
    assert np.abs(numcore.flex.at_matsubara(d, "g", n_i) - d.g[i]).max() < 1e-12
    # the uniform grid's reader: the slice, negative indices by conjugation
    assert np.array_equal(numcore.flex.at_matsubara(u, "g", -1), np.conj(u.g[0]))


def test_bare_propagator_in_time_is_the_closed_form():
    # U = 0: G(k, tau) = -exp(-xi tau) / (1 + exp(-beta xi)), xi = eps(k) - mu
    T, L = 0.05, 8
    d = numcore.flex.solve(basis="dlr", L=L, T=T, U=0.0, mu=0.3)
    k = 2 * np.pi * np.arange(L) / L
    eps = -2.0 * (np.cos(k)[:, None] + np.cos(k)[None, :])
    xi = eps - 0.3
    beta = 1.0 / T
    for tau in (0.1, 0.5 * beta, beta - 0.1):
        exact = -np.exp(-xi * tau) / (1.0 + np.exp(-beta * xi))
        assert np.abs(numcore.flex.at_time(d, "g", tau) - exact).max() < 1e-8


def test_warm_start_across_temperatures_and_refusals():
    first = numcore.flex.solve(basis="dlr", L=8, T=0.1, U=2.0, n=0.85)
    cold = numcore.flex.solve(basis="dlr", L=8, T=0.05, U=2.0, n=0.85)
    warm = numcore.flex.solve(basis="dlr", L=8, T=0.05, U=2.0, n=0.85, start=first)
    assert warm.converged and cold.converged
    assert abs(warm.mu - cold.mu) < 1e-7
    assert warm.iterations < cold.iterations
    with pytest.raises(ValueError, match="eps"):
        numcore.flex.solve(basis="dlr", L=8, T=0.1, U=2.0, n=0.85, eps=1.0)
    with pytest.raises(ValueError, match="omega_max"):
        numcore.flex.solve(basis="dlr", L=8, T=0.1, U=2.0, n=0.85, omega_max=-1.0)
    with pytest.raises(ValueError, match="basis"):
        numcore.flex.solve(basis="ir", L=8, T=0.1, U=2.0, n=0.85)


def test_dlr_solution_starts_a_uniform_solve():
    # Sigma at the DLR's nodes is evaluated on the uniform grid's frequencies,
    # so the uniform solve starts next to its own fixed point
    common = dict(L=8, T=0.05, U=2.0, n=0.85, tolerance=1e-11)
    d = numcore.flex.solve(basis="dlr", **common)
    cold = numcore.flex.solve(N=512, **common)
    warm = numcore.flex.solve(N=512, start=d, **common)
    assert warm.converged and cold.converged
    assert abs(warm.mu - cold.mu) < 1e-9
    assert np.abs(warm.sigma - cold.sigma).max() < 1e-8
    assert warm.iterations < cold.iterations
    with pytest.raises(ValueError, match="DLR"):
        numcore.flex.warm_start(d, T=0.04)
    state = numcore.flex.warm_start(d, T=0.05, N=512)
    again = numcore.flex.solve(N=512, start=state, **common)
    assert abs(again.mu - cold.mu) < 1e-9
