"""numcore.results.read: a file written by the flex program read back as the
objects a solve returns, equal to the module's own solve at the same input."""

import glob
import os
import shutil
import subprocess
import tomllib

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
tolerance = 1e-10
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
MODEL = dict(L=8, N=32, basis="matsubara", U=2.5, tp=-0.1, n=0.9, tolerance=1e-10, threads=1)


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
    r = run_flex(str(tmp_path), limit="max_iterations = 4")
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
    for path, what in [(fifo, "is not a regular file \\(a FIFO\\)"), (folder, "a folder, not a results file of flex"),
                       ("/dev/null", "is not a regular file \\(a device\\)")]:
        with pytest.raises(OSError, match=what):
            numcore.results.read(path)


def test_a_file_of_another_band_reads_as_its_solve(tmp_path):
    """A triangular file on a 12 x 8 grid: read back with its band and grid, equal to the module's own solve
    of the same band bit for bit; its pairing results and the pairing solver on the read solution agree."""
    band = dict(lattice="triangular", hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0)])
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


# ---- every shipped example, on both representations --------------------------

EXAMPLES = sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "flex",
                                         "*.toml")))
SHRUNK_T = 0.2
SHRUNK_ITERATIONS = 25


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return '"%s"' % value
    if isinstance(value, list):
        return "[%s]" % ", ".join(toml_value(v) for v in value)
    return repr(value)


def wannier90_rows(path):
    """The hoppings (R1, R2, t) of a one-orbital Wannier90 hr file, read here by its layout:
    header, num_wann, nrpts, the weights 15 a line, then "R1 R2 R3 m n Re Im" rows; t = Re / weight."""
    with open(path) as f:
        lines = [line.split() for line in f.read().splitlines()[1:] if line.strip()]
    count = int(lines[1][0])
    weight_lines = (count + 14) // 15
    weights = [int(w) for line in lines[2:2 + weight_lines] for w in line]
    rows = []
    for w, line in zip(weights, lines[2 + weight_lines:2 + weight_lines + count]):
        r1, r2, r3 = (int(x) for x in line[:3])
        assert r3 == 0
        rows.append((r1, r2, float(line[5]) / w))
    return rows


def shrunk(example):
    """An example input made small: 8 x 8 momenta (8 x 6 for a grid of two sides), the one temperature 0.2,
    N = 32 on the uniform grid, at most 25 iterations, no pairing stage. Returns the --set options for flex
    and the same model as numcore.flex.solve's keywords, read from the input file here."""
    with open(example, "rb") as f:
        doc = tomllib.load(f)
    model, grid, solver = doc.get("model", {}), doc.get("grid", {}), doc.get("solver", {})
    basis = grid.get("basis", "matsubara" if "N" in grid else "dlr")
    L = [8, 6] if isinstance(grid.get("L"), list) else 8
    sets = {"grid.L": L, "eliashberg.enabled": False, "solver.threads": 1, "output.pictures": False,
            "output.checkpoint_every": 0, "output.file": "out.h5"}
    sets["sweep.T" if "sweep" in doc else "grid.T"] = [SHRUNK_T] if "sweep" in doc else SHRUNK_T
    kw = dict(L=tuple(L) if isinstance(L, list) else L, T=SHRUNK_T, U=model["U"], threads=1,
              max_iterations=SHRUNK_ITERATIONS, basis=basis)
    if basis == "matsubara":
        sets["grid.N"] = 32
        kw["N"] = 32
    else:
        kw.update({k: grid[k] for k in ("eps", "omega_max") if k in grid})
    kw.update({k: model[k] for k in ("n", "mu", "lattice", "ratio", "a1", "a2") if k in model})
    rows = None
    if "hopping" in model:
        rows = [tuple(r) for r in model["hopping"]]
    elif "wannier90_hr" in model:
        rows = wannier90_rows(os.path.join(os.path.dirname(example), model["wannier90_hr"]))
    if rows is not None:
        kw["hopping"] = rows
    else:
        kw.update({k: model[k] for k in ("t", "tp") if k in model})
    # the input file's [solver] keys are solve's keywords; the limits above stay
    kw.update({k: v for k, v in solver.items() if k not in ("max_iterations", "threads")})
    return sets, kw


def run_example(folder, example):
    """flex on the shrunk example in `folder` (its input read where it lies, next to its band files)."""
    sets, _ = shrunk(example)
    base = [os.environ["NUMCORE_FLEX"], example, "--quiet"]
    for key, value in sets.items():
        base += ["--set", "%s=%s" % (key, toml_value(value))]
    return subprocess.run(base + ["--set", "solver.max_iterations=%d" % SHRUNK_ITERATIONS], cwd=folder,
                          capture_output=True, text=True, timeout=300)


def static_chi_s_by_index(path, T):
    """The README's way to take a slice by its Matsubara index, on either representation."""
    with h5py.File(path, "r") as f:
        g = f["T_%r" % T]
        m0 = np.flatnonzero(g["basis/boson_m"][()] == 0)[0]
        n0 = np.flatnonzero(g["basis/fermion_n"][()] == 0)[0]
        return g["chi_s"][m0], g["G"][n0], g.attrs["chi_s_max"]


@pytest.mark.parametrize("example", EXAMPLES, ids=[os.path.basename(e) for e in EXAMPLES])
def test_every_example_reads_back_as_the_module_solves_it(example, tmp_path):
    """flex on each shipped input (shrunk), read back: the fields, mu and the history equal the module's own solve
    of the same model bit for bit, on the representation the input names, and the read solution carries its basis."""
    r = run_example(str(tmp_path), example)
    assert r.returncode in (0, 3), r.stderr  # 3: stopped by the iteration limit, a result all the same
    run = numcore.results.read(tmp_path / "out.h5")
    _, kw = shrunk(example)
    assert run.temperatures == [SHRUNK_T]
    assert ("N" in run.attrs) == (kw["basis"] == "matsubara")
    mine = numcore.flex.solve(**kw)
    read = run[SHRUNK_T]
    for field in ("g", "sigma", "chi_s", "chi_c"):
        assert np.array_equal(getattr(read, field), getattr(mine, field)), field
    for name in ("mu", "density", "hartree", "stoner", "chi_s_max", "iterations", "converged", "stop_reason"):
        assert getattr(read, name) == getattr(mine, name), name
    for column in ("iteration", "residual", "mu", "density", "stoner", "effective_U"):
        assert np.array_equal(read.history[column], mine.history[column]), column
    if kw["basis"] == "dlr":
        for key in ("fermion_n", "boson_m", "tau", "omega", "Lambda", "eps", "omega_max", "beta"):
            assert np.array_equal(read.basis[key], mine.basis[key]), key
    if run.restart is not None:
        assert run.restart.mu == mine.mu and np.array_equal(run.restart.sigma, mine.sigma)
    # A slice by its Matsubara index with h5py alone: the static chi_s holds chi_s_max, G at pi T is G's slice n = 0.
    chi_static, g_first, chi_s_max = static_chi_s_by_index(tmp_path / "out.h5", SHRUNK_T)
    assert chi_static.max() == chi_s_max == mine.chi_s_max
    n0 = int(np.flatnonzero(np.asarray(read.basis["fermion_n"]) == 0)[0]) if kw["basis"] == "dlr" else 0
    assert np.array_equal(g_first, mine.g[n0])


def test_a_read_dlr_solution_works_as_a_solved_one(tmp_path):
    """A converged DLR result read back serves the pairing solver, evaluation at any Matsubara frequency and a
    warm start exactly as the solution it was written from."""
    example = [e for e in EXAMPLES if os.path.basename(e) == "small.toml"][0]
    sets, kw = shrunk(example)
    base = [os.environ["NUMCORE_FLEX"], example, "--quiet"]
    for key, value in sets.items():
        base += ["--set", "%s=%s" % (key, toml_value(value))]
    r = subprocess.run(base, cwd=str(tmp_path), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    kw.pop("max_iterations")  # the example's own limit, as flex ran it
    mine = numcore.flex.solve(**kw)
    read = numcore.results.read(tmp_path / "out.h5")[SHRUNK_T]
    assert mine.converged and read.converged and np.array_equal(read.g, mine.g)
    for name, index in (("g", 7), ("sigma", -3), ("chi_s", 5), ("chi_c", 0)):
        assert np.array_equal(numcore.flex.at_matsubara(read, name, index),
                              numcore.flex.at_matsubara(mine, name, index)), name
    theirs = numcore.eliashberg.solve(read, ["d_x2y2"])["d_x2y2"].eigenvalue
    ours = numcore.eliashberg.solve(mine, ["d_x2y2"])["d_x2y2"].eigenvalue
    # chi0 is rebuilt from chi_s (not stored): equal to rounding
    assert abs(theirs - ours) <= 1e-10 * abs(ours)
    on = dict(kw, T=0.15)
    a, b = numcore.flex.solve(start=read, **on), numcore.flex.solve(start=mine, **on)
    assert np.array_equal(a.sigma, b.sigma) and a.mu == b.mu


# ---- broken files: OSError naming the object ------------------------------------

def replace(group, name, values):
    del group[name]
    group[name] = values


def reversed_dataset(group, name):
    replace(group, name, group[name][()][::-1])


BROKEN = [
    # (what, representation or None for both, change of the file, text the message holds)
    ("root N = 2**40", "matsubara", lambda f, g: f.attrs.modify("N", np.int64(2 ** 40)), "N = 1099511627776"),
    ("G a slice short", None, lambda f, g: replace(g, "G", g["G"][1:]), "G has the shape"),
    ("sigma of real numbers", None, lambda f, g: replace(g, "sigma", g["sigma"][()].real), "sigma holds float64"),
    ("chi_c gone", None, lambda f, g: g.__delitem__("chi_c"), "has no chi_c"),
    ("the basis's Matsubara indices gone", None, lambda f, g: g["basis"].__delitem__("fermion_n"),
     "basis has no fermion_n"),
    ("a basis of an unknown kind", None, lambda f, g: g["basis"].attrs.modify("kind", "legendre"),
     "kind = 'legendre'"),
    ("fractional indices", None, lambda f, g: replace(g["basis"], "boson_m", g["basis/boson_m"][()] + 0.5),
     "boson_m is not a list of whole numbers"),
    ("the DLR's nodes reversed", "dlr", lambda f, g: reversed_dataset(g["basis"], "omega"),
     "basis/omega differs from the nodes its settings make"),
    ("the DLR's tolerance loosened", "dlr", lambda f, g: g["basis"].attrs.modify("eps", 1e-3), "/T_0.2"),
    ("the history gone", None, lambda f, g: g.__delitem__("history"), "has no history"),
    ("chi_s_max_q gone", None, lambda f, g: g.attrs.__delitem__("chi_s_max_q"), "no attribute chi_s_max_q"),
    ("chi_s_max_q not numbers", None, lambda f, g: g.attrs.modify("chi_s_max_q", [np.nan, 0.0]),
     "chi_s_max_q = [nan, 0.0] is not two finite numbers"),
    ("iterations as text", None, lambda f, g: g.attrs.__setitem__("iterations", "many"), "iterations = 'many'"),
    ("the temperature gone", None, lambda f, g: g.attrs.__delitem__("T"), "/T_0.2 has no attribute T"),
]


@pytest.fixture(scope="module")
def good_files(tmp_path_factory):
    """One good file of each representation: the small example shrunk, on the DLR and on the uniform grid."""
    folder = tmp_path_factory.mktemp("good")
    example = [e for e in EXAMPLES if os.path.basename(e) == "small.toml"][0]
    files = {}
    for basis in ("dlr", "matsubara"):
        sets, _ = shrunk(example)
        base = [os.environ["NUMCORE_FLEX"], example, "--quiet"]
        sets.update({"output.file": basis + ".h5", "grid.basis": basis})
        if basis == "matsubara":
            sets.update({"grid.N": 32})
        for key, value in sets.items():
            base += ["--set", "%s=%s" % (key, toml_value(value))]
        r = subprocess.run(base, cwd=str(folder), capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stderr
        files[basis] = folder / (basis + ".h5")
        assert len(numcore.results.read(files[basis])) == 1
    return files


@pytest.mark.parametrize("what,kind,change,message", BROKEN, ids=[b[0] for b in BROKEN])
def test_every_broken_object_raises_os_error_naming_it(what, kind, change, message, good_files, tmp_path):
    for basis, good in good_files.items():
        if kind not in (None, basis):
            continue
        path = tmp_path / ("%s.h5" % basis)
        shutil.copyfile(good, path)
        with h5py.File(path, "r+") as f:
            change(f, f["T_%r" % SHRUNK_T])
        with pytest.raises(OSError) as caught:
            numcore.results.read(path)
        text = str(caught.value)
        assert text.startswith(str(path) + ": ") and message in text, (basis, text)
        assert "\n" not in text, text


def test_a_folder_or_a_missing_file_raises_a_plain_os_error(tmp_path):
    with pytest.raises(OSError) as caught:
        numcore.results.read(tmp_path)
    assert str(caught.value) == "%s: a folder, not a results file of flex" % (tmp_path,)
    with pytest.raises(FileNotFoundError, match="nothing.h5: no such file"):
        numcore.results.read(tmp_path / "nothing.h5")
