"""numcore.results.read: a file written by the flex program read back as the
objects a solve returns, equal to the module's own solve at the same input."""

import os
import subprocess

import h5py
import numpy as np
import pytest

import numcore

INPUT = """\
[model]
t = 1.0
tp = -0.1
U = 2.5
n = 0.9
[grid]
L = 8
N = 32
[solver]
tol = 1e-10
threads = 1
{limit}
[eliashberg]
enabled = true
channels = ["d_x2y2", "s_ext"]
[sweep]
T = [0.2, 0.1]
[output]
file = "flex.h5"
checkpoint_every = 0
pictures = false
"""
MODEL = dict(L=8, N=32, U=2.5, tp=-0.1, n=0.9, tolerance=1e-10, threads=1)


def run_flex(folder, limit=""):
    with open(os.path.join(folder, "run.toml"), "w") as f:
        f.write(INPUT.format(limit=limit))
    return subprocess.run([os.environ["NUMCORE_FLEX"], "run.toml", "--quiet"], cwd=folder, capture_output=True,
                          text=True, timeout=120)


def same_solution(read, solved):
    for field in ("g", "sigma", "chi_s", "chi_c"):
        assert np.array_equal(getattr(read, field), getattr(solved, field)), field
    for name in ("mu", "density", "hartree", "stoner", "chi_s_max", "chi_s_max_site", "iterations", "converged",
                 "stop_reason", "T", "L", "N", "parameters"):
        assert getattr(read, name) == getattr(solved, name), name
    for column in ("iteration", "residual", "mu", "density", "stoner", "effective_U"):
        assert np.array_equal(read.history[column], solved.history[column]), column


@pytest.fixture(scope="module")
def sweep(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sweep")
    r = run_flex(str(folder))
    assert r.returncode == 0, r.stderr
    return numcore.results.read(folder / "flex.h5")


def test_read_returns_what_the_program_computed(sweep):
    assert sweep.temperatures == [0.2, 0.1] and len(sweep) == 2 and sweep.restart is None
    previous = None
    for T in (0.2, 0.1):
        start = None if previous is None else numcore.flex.warm_start(previous, T=T)
        mine = numcore.flex.solve(T=T, start=start, **MODEL)
        read = sweep[T]
        assert isinstance(read, numcore.flex.Solution)
        same_solution(read, mine)
        # chi0 is not stored: rebuilt from chi_s to rounding.
        assert np.allclose(read.chi0, mine.chi0, rtol=1e-12, atol=1e-15)
        pairing = numcore.eliashberg.solve(mine, ["d_x2y2", "s_ext"])
        stored = sweep.pairing[T]
        assert list(stored) == ["d_x2y2", "s_ext"] and stored.T == T
        for c in stored:
            assert stored[c].eigenvalue == pairing[c].eigenvalue
            assert stored[c].iterations == pairing[c].iterations and stored[c].converged
            assert np.array_equal(stored[c].gap, pairing[c].gap)
        # A read solution serves the pairing solver like a solved one.
        again = numcore.eliashberg.solve(read, ["d_x2y2"])["d_x2y2"].eigenvalue
        assert abs(again - pairing["d_x2y2"].eigenvalue) < 1e-10
        previous = mine
    assert list(sweep.summary["T"]) == [0.2, 0.1]
    assert sweep.attrs["program"] == "flex" and sweep.attrs["channels"] == "d_x2y2,s_ext"


def test_restart_state_continues_as_the_module_would(tmp_path):
    r = run_flex(str(tmp_path), limit="max_iter = 4")
    assert r.returncode == 3, r.stderr  # not converged: the state kept for a restart
    run = numcore.results.read(tmp_path / "flex.h5")
    stopped = numcore.flex.solve(T=0.2, max_iterations=4, **MODEL)
    assert run.restart.T == 0.2 and run.restart.mu == stopped.mu
    assert np.array_equal(run.restart.sigma, stopped.sigma)
    assert np.array_equal(run.restart.history["residual"], stopped.history["residual"])
    same_solution(run[0.2], stopped)
    go_on = numcore.flex.solve(T=0.2, start=run.restart, **MODEL)
    assert go_on.converged and go_on.history["iteration"][0] == 1 and go_on.history["iteration"][4] == 5


def test_file_problems_raise_os_error(tmp_path):
    with pytest.raises(OSError, match="nothing.h5"):
        numcore.results.read(tmp_path / "nothing.h5")
    text = tmp_path / "text.h5"
    text.write_text("not HDF5\n")
    with pytest.raises(OSError):
        numcore.results.read(text)
    other = tmp_path / "other.h5"
    with h5py.File(other, "w") as f:
        f.attrs["program"] = "something else"
    with pytest.raises(OSError, match="not a results file of flex"):
        numcore.results.read(other)
    broken = tmp_path / "broken.h5"
    with h5py.File(broken, "w") as f:
        f.attrs["program"] = "flex"
        f.create_group("T_0.1").attrs["T"] = 0.1
    with pytest.raises(OSError, match="broken.h5"):
        numcore.results.read(broken)
    # Not regular files: named as what they are, a FIFO without blocking.
    fifo = tmp_path / "fifo.h5"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.h5"
    folder.mkdir()
    for path, what in [(fifo, "is not a regular file \\(a FIFO\\)"), (folder, "is a folder"),
                       ("/dev/null", "is not a regular file \\(a device\\)")]:
        with pytest.raises(OSError, match=what):
            numcore.results.read(path)


def test_a_file_of_another_band_reads_as_its_solve(tmp_path):
    """A triangular file on a 12 x 8 grid: read back with its band and grid, equal to the module's own solve
    of the same band bit for bit; its pairing results and the pairing solver on the read solution agree."""
    band = dict(lattice="triangular", hoppings=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0)])
    text = INPUT.format(limit="").replace("t = 1.0\ntp = -0.1\n", 'lattice = "triangular"\n'
                                          "hopping = [[1, 0, -1.0], [0, 1, -1.0], [1, 1, -1.0]]\n")
    text = text.replace("L = 8", "L = [16, 8]").replace('channels = ["d_x2y2", "s_ext"]',
                                                        'channels = ["s", "d_xy"]').replace("T = [0.2, 0.1]",
                                                                                            "T = [0.2]")
    (tmp_path / "run.toml").write_text(text)
    r = subprocess.run([os.environ["NUMCORE_FLEX"], "run.toml", "--quiet"], cwd=str(tmp_path), capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    run = numcore.results.read(str(tmp_path / "flex.h5"))
    model = dict(MODEL, L=(16, 8))
    model.pop("tp")
    mine = numcore.flex.solve(T=0.2, **model, **band)
    # On 16 x 8 the triangular lattice keeps C2 and the mirror on the line of a2.
    assert mine.point_group == "C2v" and run.attrs["point_group"] == "C2v"
    read = run[0.2]
    assert read.L == (16, 8) and read.g.shape == (32, 16, 8) and read.point_group == "C2v"
    same_solution(read, mine)
    pairing = numcore.eliashberg.solve(mine, ["s", "d_xy"])
    stored = run.pairing[0.2]
    assert list(stored) == ["s", "d_xy"]
    for c in stored:
        assert stored[c].eigenvalue == pairing[c].eigenvalue
        assert stored[c].irrep == pairing[c].irrep and stored[c].group == "C2v"
        assert np.array_equal(stored[c].gap, pairing[c].gap)
        again = numcore.eliashberg.solve(read, [c])[c].eigenvalue
        assert abs(again - pairing[c].eigenvalue) < 1e-10
