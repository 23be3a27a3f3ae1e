"""Fields by frequency and time (Solution.at_matsubara, at_time, static,
lowest; the pairing gap's), Solution.basis, the pairing channels' names, and
tools/dlr_eval.py, against closed forms, the stored slices, the other
representation, and each other."""

import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pytest

import numcore

TOOLS = os.environ["NUMCORE_TOOLS"]
sys.path.insert(0, TOOLS)
import dlr_eval  # noqa: E402

MODEL = dict(L=8, T=0.05, U=2.0, n=0.85)


@pytest.fixture(scope="module")
def pair():
    """The same model on the DLR and on a fine uniform grid."""
    d = numcore.flex.solve(basis="dlr", tolerance=1e-12, **MODEL)
    u = numcore.flex.solve(basis="matsubara", N=1024, tolerance=1e-12, **MODEL)
    assert d.converged and u.converged
    return d, u


def bare(L, mu, T):
    k = 2 * np.pi * np.arange(L) / L
    return -2.0 * (np.cos(k)[:, None] + np.cos(k)[None, :]) - mu


def bare_g_in_time(xi, tau, beta):
    # -exp(-tau xi) / (1 + exp(-beta xi)), as a logarithm so that nothing overflows
    tau = np.asarray(tau, dtype=float)[..., None, None]
    return -np.exp(-tau * xi - np.logaddexp(0.0, -beta * xi))


@pytest.mark.parametrize("basis, N", [("dlr", None), ("matsubara", 512)])
def test_bare_propagator_in_frequency_and_time_is_the_closed_form(basis, N):
    # U = 0: G = 1/(i w_n - xi_k) at every index, G(tau) = -exp(-tau xi)/(1 + exp(-beta xi))
    T, L, mu = 0.02, 8, 0.3
    beta = 1.0 / T
    extra = {} if N is None else dict(N=N)
    s = numcore.flex.solve(basis=basis, L=L, T=T, U=0.0, mu=mu, **extra)
    xi = bare(L, mu, T)
    n = np.array([-512, -37, -1, 0, 1, 2, 5, 100, 511]) if N else np.array([-100000, -37, -1, 0, 1, 2, 5, 999, 123456])
    w = (2 * n + 1) * np.pi * T
    exact = 1.0 / (1j * w[:, None, None] - xi[None])
    got = s.at_matsubara("g", n)
    assert got.shape == (len(n), L, L) and got.dtype == np.complex128
    # the DLR's eps (1e-10) relative to the largest value, 1/(pi T)
    assert np.abs(got - exact).max() < (1e-9 if N is None else 1e-15) / (np.pi * T)
    # times: any tau on the DLR, the grid's nodes l beta / 2N on the uniform grid
    tau = np.array([0.0, 0.3, 0.5 * beta, beta - 1e-3, beta]) if N is None else np.array([0, 1, 77, 512, 1023, 1024]) * beta / (2 * N)
    got = s.at_time("g", tau)
    assert got.shape == (len(tau), L, L)
    # (uniform grid: the exact image, back to momentum through the lattice FFT: rounding)
    assert np.abs(got - bare_g_in_time(xi, tau, beta)).max() < (1e-9 if N is None else 1e-13)
    # a 2-d array of indices keeps its shape
    assert s.at_matsubara("g", np.array([[0, 1], [2, 3]])).shape == (2, 2, L, L)


def test_dlr_at_its_nodes_gives_the_stored_slices(pair):
    d, _ = pair
    b = d.basis
    for name, index in (("g", b["fermion_n"]), ("sigma", b["fermion_n"]), ("chi0", b["boson_m"]),
                        ("chi_s", b["boson_m"]), ("chi_c", b["boson_m"])):
        stored = getattr(d, name)
        got = d.at_matsubara(name, index)
        assert got.shape == stored.shape and np.array_equal(got, stored), name
    # the static susceptibility is slice basis["boson_m"] == 0, and chi_s_max_site points at its peak
    (j,) = np.flatnonzero(b["boson_m"] == 0)
    assert np.array_equal(d.static("chi_s"), d.at_matsubara("chi_s", 0))
    assert abs(d.static("chi_s").flat[d.chi_s_max_site] - d.chi_s_max) < 1e-12 * d.chi_s_max
    assert abs(d.chi_s[j].max() - d.chi_s_max) < 1e-12 * d.chi_s_max
    assert np.array_equal(d.lowest("sigma"), d.at_matsubara("sigma", 0))


def test_uniform_grid_and_dlr_agree_at_common_frequencies_and_times(pair):
    d, u = pair
    beta = 1.0 / MODEL["T"]
    n = np.array([0, 1, 2, 7, 30, 200, 1023])
    for name in ("g", "sigma", "chi0", "chi_s", "chi_c"):
        scale = np.abs(getattr(u, name)).max()
        # the uniform grid at N = 1024 errs by ~1e-8 here (N^-3)
        assert np.abs(d.at_matsubara(name, n) - u.at_matsubara(name, n)).max() < 1e-6 * scale, name
        # the uniform grid's values at stored indices are its slices; negative ones by symmetry
        assert np.array_equal(u.at_matsubara(name, n), getattr(u, name)[n])
    assert np.array_equal(u.at_matsubara("g", -1 - n), np.conj(u.g[n]))
    assert np.array_equal(u.at_matsubara("chi_s", -n), u.chi_s[n])
    # in time, at the uniform grid's nodes: its transform with the tails taken out
    l = np.array([0, 1, 3, 100, 1024, 2047, 2048])
    tau = l * beta / 2048
    # (measured, relative to the largest value: g 7.6e-7 next to the ends, sigma 2.0e-4
    # and the susceptibilities 1.0e-5 at the ends, where the truncated sums converge slowest)
    for name, tolerance in (("g", 2e-6), ("sigma", 5e-4), ("chi0", 3e-5), ("chi_s", 3e-5), ("chi_c", 3e-5)):
        a, b = d.at_time(name, tau), u.at_time(name, tau)
        assert np.abs(a - b).max() < tolerance * np.abs(a).max(), name
    # away from the ends far closer (measured: 7e-9 and 2.3e-8)
    for name in ("sigma", "chi_s"):
        a, b = d.at_time(name, tau[3:5]), u.at_time(name, tau[3:5])
        assert np.abs(a - b).max() < 1e-7 * np.abs(a).max(), name


def test_basis_on_both_representations_and_refusals(pair):
    d, u = pair
    b = u.basis
    assert b["kind"] == "matsubara" and b["N"] == u.N == 1024 and b["beta"] == 1.0 / MODEL["T"]
    assert np.array_equal(b["fermion_n"], np.arange(1024)) and np.array_equal(b["boson_m"], np.arange(1024))
    assert np.array_equal(b["tau"], np.arange(2049) / 2048.0) and b["fermion_n"].dtype == np.int64
    b = d.basis
    assert b["kind"] == "dlr" and "N" not in b
    r = len(b["fermion_n"])
    assert d.g.shape[0] == r == len(b["boson_m"]) == len(b["omega"]) == len(b["tau"])
    assert {"Lambda", "eps", "omega_max", "beta"} <= set(b)
    with pytest.raises(AttributeError, match="basis"):
        d.N
    cases = [
        (lambda: u.at_matsubara("g", 1024), ValueError, r"-1024\.\.1023"),
        (lambda: u.at_matsubara("chi_s", -1024), ValueError, r"-1023\.\.1023"),
        (lambda: u.at_time("g", 0.013), ValueError, "between"),
        (lambda: d.at_time("g", -0.1), ValueError, "outside"),
        (lambda: d.at_time("g", 20.5), ValueError, "outside"),
        (lambda: d.at_matsubara("G", 0), ValueError, "name"),
        (lambda: d.at_matsubara("g", 1.5), TypeError, r"\bn\b"),
        (lambda: d.at_matsubara("g", True), TypeError, r"\bn\b"),
        (lambda: d.at_time("g", "x"), TypeError, "tau"),
        (lambda: d.static("g"), ValueError, "lowest"),
        (lambda: d.lowest("chi_s"), ValueError, "static"),
    ]
    for call, error, match in cases:
        with pytest.raises(error, match=match):
            call()
    # the module-level readers are the methods
    assert np.array_equal(numcore.flex.at_matsubara(d, "sigma", [0, 3]), d.at_matsubara("sigma", [0, 3]))
    assert np.array_equal(numcore.flex.at_time(d, "g", 1.5), d.at_time("g", 1.5))


def test_gap_by_frequency_on_both_representations(pair):
    d, u = pair
    pd = numcore.eliashberg.solve(d, "d_x2y2")["d_x2y2"]
    pu = numcore.eliashberg.solve(u, "d_x2y2")["d_x2y2"]
    nodes = d.basis["fermion_n"]
    assert np.array_equal(pd.at_matsubara(nodes), pd.gap)
    n = np.array([0, 1, 4, 40])
    assert np.array_equal(pu.at_matsubara(n), pu.gap[n]) and np.array_equal(pu.at_matsubara(-1 - n), pu.gap[n])
    # one gap function, normalised alike (max |Delta(k, i pi T)| = 1)
    assert abs(np.abs(pd.lowest()).max() - 1.0) < 1e-12
    assert np.abs(pd.at_matsubara(n) - pu.at_matsubara(n)).max() < 1e-5
    beta = 1.0 / MODEL["T"]
    tau = np.array([100, 1024]) * beta / 2048
    assert np.abs(pd.at_time(tau) - pu.at_time(tau)).max() < 1e-3 * np.abs(pd.at_time(tau)).max()


def test_dlr_eval_reads_a_file_as_the_module_evaluates_the_solution(pair):
    d, _ = pair
    import h5py
    b = d.basis
    n = np.array([-300, -1, 0, 1, 9, 5000])
    tau = np.array([0.0, 1e-4, 3.3, 10.0, 19.999, 20.0])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "nodes.h5")
        with h5py.File(path, "w") as f:
            g = f.create_group("T_0.05")
            basis = g.create_group("basis")
            basis.attrs["beta"] = b["beta"]
            for key in ("omega", "fermion_n", "boson_m", "tau"):
                basis[key] = b[key]
            for name, stored in (("G", d.g), ("sigma", d.sigma), ("chi_s", d.chi_s), ("chi0", d.chi0)):
                g[name] = stored
        with h5py.File(path, "r") as f, warnings.catch_warnings():
            warnings.simplefilter("error")
            g = f["T_0.05"]
            for file_name, name in (("G", "g"), ("sigma", "sigma")):
                want = d.at_matsubara(name, n)
                assert np.abs(dlr_eval.fermion_at(g, file_name, n) - want).max() < 1e-12 * np.abs(want).max()
                want = d.at_time(name, tau)
                assert np.abs(dlr_eval.fermion_at_time(g, file_name, tau) - want).max() < 1e-12 * np.abs(want).max()
            for name in ("chi_s", "chi0"):
                want = d.at_matsubara(name, n)
                assert np.abs(dlr_eval.boson_at(g, name, n) - want).max() < 1e-12 * np.abs(want).max()
                want = d.at_time(name, tau)
                assert np.abs(dlr_eval.boson_at_time(g, name, tau) - want).max() < 1e-12 * np.abs(want).max()
            assert dlr_eval.fermion_at(g, "G", 0).shape == d.g.shape[1:]


def test_stable_time_kernel_far_beyond_overflow():
    # K(s, omega) = exp(-s omega)/(1 + exp(-omega)) for |omega| up to 1e5, where either form alone overflows
    omega = np.array([-1e5, -800.0, -3.0, 0.0, 2.5, 800.0, 1e5])
    s = np.array([0.0, 1e-6, 0.25, 0.5, 1.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        k = dlr_eval.time_kernel(s, omega)
    # long-double-free oracle: the logarithm of the kernel, log K = -s omega - log(1 + exp(-omega))
    want = np.exp(-s[:, None] * omega[None, :] - np.logaddexp(0.0, -omega[None, :]))
    assert np.all(np.isfinite(k)) and np.abs(k - want).max() < 1e-15
    assert k[0, 3] == 0.5 and k[4, 0] == 1.0 and k[0, 6] == 1.0


def test_resuming_on_the_dlr_keeps_the_history():
    kw = dict(basis="dlr", tolerance=1e-10, **MODEL)
    first = numcore.flex.solve(max_iterations=8, **kw)
    assert not first.converged and len(first.history) == 8
    rest = numcore.flex.solve(start=first, **kw)
    whole = numcore.flex.solve(**kw)
    assert rest.converged and len(rest.history) == 8 + rest.iterations
    assert np.array_equal(rest.history[:8], first.history)
    assert list(rest.history["iteration"]) == list(range(1, 9 + rest.iterations))
    assert abs(rest.mu - whole.mu) < 1e-8


def test_pairing_channel_names_alike_on_the_square():
    s = numcore.flex.solve(basis="matsubara", N=64, L=8, T=0.1, U=3.0, tp=-0.15, n=0.9)
    table = numcore.eliashberg.channel_table()
    assert set(table) == {"C2", "C2v", "C4", "C4v", "C6", "C6v"}
    c4v = {name: (irrep, parity) for irrep, name, parity in table["C4v"]}
    assert c4v["g_xy(x2-y2)"] == ("A2g", "even") and c4v["p_y"] == ("Eu", "odd") and c4v["d_x2y2"][0] == "B1g"
    seen = []
    p = numcore.eliashberg.solve(s, ["B1g", "d_x2y2", "p", "p_x", "Eu", "A2g", "g_xy(x2-y2)", "p_y"],
                                 progress=lambda r: seen.append(r.channel))
    # four channels solved, each once, under every name asked
    assert list(p) == ["B1g", "d_x2y2", "p", "p_x", "Eu", "A2g", "g_xy(x2-y2)", "p_y"]
    assert list(dict.fromkeys(seen)) == ["B1g", "p", "A2g", "p_y"]
    assert p["B1g"] is p["d_x2y2"] and p["p"] is p["Eu"] is p["p_x"] and p["A2g"] is p["g_xy(x2-y2)"]
    # the square's own channels keep their bytes under their other names
    own = numcore.eliashberg.solve(s, ["d_x2y2", "p"])
    assert p["B1g"].eigenvalue == own["d_x2y2"].eigenvalue and np.array_equal(p["B1g"].gap, own["d_x2y2"].gap)
    assert p["Eu"].eigenvalue == own["p"].eigenvalue and p["B1g"].irrep == "B1g" and p["p_y"].row == "p_y"
    # p_y is p_x turned by 90 degrees: the same eigenvalue, the gap rotated
    assert abs(p["p_y"].eigenvalue - p["p"].eigenvalue) < 1e-7 * p["p"].eigenvalue
    gx, gy = p["p"].gap, p["p_y"].gap
    rotated = np.roll(gx[:, ::-1, :], 1, axis=1).transpose(0, 2, 1)  # Delta_y(kx, ky) = Delta_x(ky, -kx)
    assert np.abs(np.abs(gy) - np.abs(rotated)).max() < 1e-5
    with pytest.raises(ValueError, match=r"unknown channel 'f'.*g_xy\(x2-y2\)"):
        numcore.eliashberg.solve(s, ["d_x2y2", "f"])


def test_the_square_s_A2g_channel_as_the_skewed_square_gives_it():
    # the same square band with a1 = x, a2 = x + y: its C4v is not in its own axes and goes
    # through the group's projectors throughout, the independent path
    kw = dict(basis="matsubara", N=64, L=8, T=0.1, U=3.0, n=0.9, tolerance=1e-12)
    own = numcore.flex.solve(**kw)
    skew = numcore.flex.solve(a1=(1.0, 0.0), a2=(1.0, 1.0), hoppings=[(1, 0, -1.0), (-1, 1, -1.0)], **kw)
    assert skew.point_group == "C4v" and abs(own.mu - skew.mu) < 1e-10
    a = numcore.eliashberg.solve(own, ["A2g", "d_xy"], tolerance=1e-12)
    b = numcore.eliashberg.solve(skew, ["A2g", "d_xy"], tolerance=1e-12)
    for name in ("A2g", "d_xy"):
        assert abs(a[name].eigenvalue - b[name].eigenvalue) < 1e-8 * a[name].eigenvalue, name


def test_unconverged_solution_is_refused_unless_allowed():
    s = numcore.flex.solve(basis="matsubara", N=64, L=8, T=0.1, U=3.0, n=0.9, max_iterations=3)
    assert not s.converged
    with pytest.raises(ValueError, match="allow_unconverged"):
        numcore.eliashberg.solve(s, "d_x2y2")
    p = numcore.eliashberg.solve(s, "d_x2y2", allow_unconverged=True)
    assert p.allow_unconverged and p.solution_converged is False and p["d_x2y2"].iterations > 0
    with pytest.raises(TypeError, match="allow_unconverged"):
        numcore.eliashberg.solve(s, "d_x2y2", allow_unconverged=1)


def test_program_channels_and_pictures_without_warnings():
    # the flex program on the DLR at beta omega_max = 800 (> 709, where exp overflows),
    # two names of one channel in [eliashberg] channels; then the pictures step with
    # RuntimeWarning an error
    import h5py
    with tempfile.TemporaryDirectory() as folder:
        toml = os.path.join(folder, "run.toml")
        with open(toml, "w") as f:
            f.write('[model]\nt = 1.0\ntp = 0.0\nU = 2.0\nn = 0.85\n\n[grid]\nL = 8\nT = 0.02\nbasis = "dlr"\n\n'
                    '[eliashberg]\nenabled = true\nchannels = ["B1g", "d_x2y2", "g_xy(x2-y2)"]\n\n'
                    '[output]\nfile = "run.h5"\npictures = false\n')
        run = subprocess.run([os.environ["NUMCORE_FLEX"], toml, "--quiet"], cwd=folder, capture_output=True,
                             text=True, timeout=600)
        assert run.returncode == 0, run.stderr
        assert 'eliashberg.channels: "d_x2y2" is the channel "B1g" named before; it is solved once, as "B1g"' \
            in run.stderr
        path = os.path.join(folder, "run.h5")
        with h5py.File(path, "r") as f:
            channels = f.attrs["channels"]
            channels = channels.decode() if isinstance(channels, bytes) else str(channels)
            assert channels == "B1g,g_xy(x2-y2)"
            group = f[[k for k in f if k.startswith("T_")][0]]
            assert float(group["basis"].attrs["beta"]) * float(group["basis"].attrs["omega_max"]) > 709
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            pytest.skip("no matplotlib: the pictures are not drawn")
        out = os.path.join(folder, "pictures")
        os.mkdir(out)
        draw = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", os.path.join(TOOLS, "plot_flex.py"),
                               path, "--out", out, "--quiet"], capture_output=True, text=True, timeout=600,
                              env=dict(os.environ, MPLBACKEND="Agg"))
        assert draw.returncode == 0 and draw.stderr == "", draw.stderr
        assert {"run.h5_chi_s.png", "run.h5_sigma.png", "run.h5_fermi_surface.png", "run.h5_gaps.png"} <= set(os.listdir(out))


def test_pictures_fermi_surface_weight_on_the_uniform_grid_far_below_the_band_scale():
    # -beta G(k, beta/2) = beta / (2 cosh(beta xi / 2)) for G = G0, at beta xi / 2 up to 2150
    # (cosh alone overflows past 710)
    import h5py
    sys.path.insert(0, TOOLS)
    import plot_flex
    L, N, T, mu = 8, 64, 0.001, 0.3
    beta = 1.0 / T
    xi = bare(L, mu, T)
    w = (2 * np.arange(N) + 1) * np.pi * T
    with tempfile.TemporaryDirectory() as folder:
        with h5py.File(os.path.join(folder, "g0.h5"), "w") as f:
            g = f.create_group("T_0.001")
            g.attrs["beta"], g.attrs["mu"] = beta, mu
            g["G"] = 1.0 / (1j * w[:, None, None] - xi[None])
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                weight = plot_flex.fermi_surface_weight(g, 1.0, 0.0, np)
    x = np.abs(0.5 * beta * xi)
    exact = beta * np.exp(-x - np.logaddexp(0.0, -2.0 * x))
    assert np.all(np.isfinite(weight)) and np.abs(weight - exact).max() < 1e-12 * beta
