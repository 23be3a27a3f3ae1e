"""numcore.flex.solve on any band and any L1 x L2 grid: the bare bubble against
a numpy Lindhard sum, the same system with its axes swapped, the point group
kept on the grid, and the keyword checks."""

import numpy as np
import pytest

import numcore

RECTANGULAR = dict(lattice="rectangular", ratio=1.3, hopping=[(1, 0, -1.0), (0, 1, -0.6), (1, 1, 0.15),
                                                                 (1, -1, 0.15)])


def band_by_hand(hoppings, L1, L2):
    """eps(k) = sum over R and -R of t(R) cos(k.R), k = 2 pi (i1 / L1, i2 / L2)."""
    k1, k2 = np.meshgrid(2 * np.pi * np.arange(L1) / L1, 2 * np.pi * np.arange(L2) / L2, indexing="ij")
    eps = np.zeros((L1, L2))
    for r1, r2, t in hoppings:
        eps += 2 * t * np.cos(k1 * r1 + k2 * r2)
    return eps


def fermi(beta, x):
    return 0.5 * (1.0 - np.tanh(0.5 * beta * x))


def test_bare_bubble_on_a_rectangular_grid_against_lindhard():
    L1, L2, T = 12, 8, 0.2
    sol = numcore.flex.solve(L=(L1, L2), N=512, T=T, U=0.0, n=0.9, threads=1, **RECTANGULAR)
    assert sol.converged and sol.L == (L1, L2) and (sol.L1, sol.L2) == (L1, L2)
    assert sol.chi0.shape == (512, L1, L2) and sol.g.shape == (512, L1, L2)
    xi = band_by_hand(RECTANGULAR["hopping"], L1, L2) - sol.mu
    beta = 1.0 / T
    f = fermi(beta, xi)
    assert abs(2 * f.mean() - 0.9) < 1e-9
    worst = 0.0
    for m in (0, 1, 5, 511):
        nu = 2 * m * np.pi * T
        for q1 in range(L1):
            for q2 in range(L2):
                b = np.roll(np.roll(xi, -q1, axis=0), -q2, axis=1)   # xi(k + q)
                fb = np.roll(np.roll(f, -q1, axis=0), -q2, axis=1)
                d = xi - b
                with np.errstate(divide="ignore", invalid="ignore"):
                    terms = (f - fb) / (d + 1j * nu)
                if m == 0:
                    terms = np.where(np.abs(d) < 1e-13, -beta * f * (1 - f), terms)
                exact = -terms.real.mean()
                worst = max(worst, abs(sol.chi0[m, q1, q2] - exact))
    # The time integrals err by O(N^-4) (numcore/flex/imaginary_time.hpp).
    assert worst < 1e-8 * np.abs(sol.chi0[0]).max(), worst


def test_swapped_axes_give_the_same_system():
    L1, L2 = 12, 8
    hops = RECTANGULAR["hopping"]
    swapped = [(r2, r1, t) for r1, r2, t in hops]
    common = dict(N=32, T=0.1, U=2.5, n=0.85, tolerance=1e-12, threads=1)
    a = numcore.flex.solve(L=(L1, L2), a1=(1.0, 0.0), a2=(0.0, 1.3), hopping=hops, **common)
    b = numcore.flex.solve(L=(L2, L1), a1=(0.0, 1.3), a2=(1.0, 0.0), hopping=swapped, **common)
    assert a.point_group == b.point_group == "C2v"
    assert a.channels == b.channels == ["s", "s_ext", "d_xy", "p_x", "p_y"]
    assert abs(a.mu - b.mu) < 1e-12
    assert abs(a.chi_s_max - b.chi_s_max) < 1e-12 * a.chi_s_max
    assert np.abs(a.sigma - b.sigma.transpose(0, 2, 1)).max() < 1e-12
    assert np.abs(a.chi_s - b.chi_s.transpose(0, 2, 1)).max() < 1e-12 * a.chi_s_max
    pa = numcore.eliashberg.solve(a, tolerance=1e-11)
    pb = numcore.eliashberg.solve(b, tolerance=1e-11)
    assert list(pa) == list(pb) == a.channels
    for c in pa:
        assert pa[c].converged and pb[c].converged
        assert pa[c].irrep == pb[c].irrep and pa[c].group == "C2v"
        assert abs(pa[c].eigenvalue - pb[c].eigenvalue) < 1e-9, c
        assert pa[c].gap.shape == (32, L1, L2)


def test_the_square_band_on_a_rectangular_grid_keeps_the_axis_mirrors():
    sol = numcore.flex.solve(L=(16, 8), N=32, T=0.1, U=2.5, n=0.85, tp=-0.2, threads=1)
    assert sol.point_group == "C2v"
    assert sol.channels == ["s", "s_ext", "d_xy", "p_x", "p_y"]
    # Invariant under the two axis mirrors of the grid: k1 -> -k1 and k2 -> -k2.
    chi = sol.chi_s[0]
    flip1 = chi[(-np.arange(16)) % 16, :]
    flip2 = chi[:, (-np.arange(8)) % 8]
    assert np.abs(chi - flip1).max() <= 1e-12 * chi.max() and np.abs(chi - flip2).max() <= 1e-12 * chi.max()
    with pytest.raises(ValueError, match="d_x2y2"):
        numcore.eliashberg.solve(sol, ["d_x2y2"])
    square = numcore.flex.solve(L=16, N=32, T=0.1, U=2.5, n=0.85, tp=-0.2, threads=1)
    assert square.point_group == "C4v" and square.L == 16


def test_a_start_on_the_transposed_grid_is_refused():
    common = dict(N=16, T=0.2, U=1.0, n=0.9, threads=1)
    a = numcore.flex.solve(L=(12, 8), **common)
    state = numcore.flex.State(a.mu, np.ascontiguousarray(a.sigma.transpose(0, 2, 1)))
    assert state.L == (8, 12)
    with pytest.raises(ValueError, match="8 x 12 grid, the solve is on 12 x 8"):
        numcore.flex.solve(L=(12, 8), start=state, **common)
    with pytest.raises(ValueError, match="12 x 8 grid, the solve is on 8 x 12"):
        numcore.flex.solve(L=(8, 12), start=a, **common)
    # Its own grid, transposed back, goes on from where it was.
    again = numcore.flex.solve(L=(8, 12), start=state, **common)
    assert again.converged and again.iterations <= 3


@pytest.mark.parametrize("keywords, message", [
    (dict(L=(8, 14)), r"^L: side L2 must be a product of powers of 2, 3 and 5 from 2 to 1024 \(an FFT length\), got 14$"),
    (dict(L=(8, 6, 4)), r"two sides"),
    (dict(L=(8, 6.0)), r"L\[1\] must be an integer"),
    (dict(lattice="triangular"), r"needs its band"),
    (dict(hopping=[(1, 0, -1.0)], t=1.0), r"\bt is the square's shorthand"),
    (dict(hopping=[(1, 0, -1.0)], lattice="rectangular"), r"ratio"),
    (dict(hopping=[(1, 0, -1.0)], a1=(1.0, 0.0)), r"a1 and a2 are given together"),
    (dict(hopping=[(1, 0.5, -1.0)], lattice="square"), r"hopping\[0\] R2 must be an integer"),
    (dict(hopping=[(1, 0, -1.0)], a1=(1.0, 0.0), a2=(2.0, 0.0)), r"parallel"),
])
def test_band_and_grid_keywords_are_checked(keywords, message):
    args = dict(L=8, N=16, T=0.2, U=1.0, n=0.9)
    args.update(keywords)
    with pytest.raises((ValueError, TypeError), match=message):
        numcore.flex.solve(**args)
