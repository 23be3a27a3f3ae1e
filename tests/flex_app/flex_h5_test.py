"""The results file of flex read back with h5py, and its pictures.

  flex_h5_test.py layout    a small sweep written by flex: every documented
                            attribute and dataset present with its shape and
                            type, and the values consistent with the physics
                            (Dyson's equation, the Hartree term, the maximum
                            of chi_s, the summary table against the groups);
                            the Fermi-surface weight of plot_flex.py against
                            a closed form
  flex_h5_test.py pictures  the program's picture step (pictures = true): the
                            files, their pixel sizes, decodable PNG; exit
                            status 77 (skipped) without matplotlib
  flex_h5_test.py errors    plot_flex.py on bad files (needs no matplotlib): one line naming the file
                            and the reason, status 1, no traceback

Environment: FLEX (the program), TOOLS (the tools folder).
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import h5py
import numpy as np

SKIP = 77
TOOL = os.path.join(os.environ.get("TOOLS", ""), "plot_flex.py")

INPUT = """\
[model]
t = 1.0
tp = -0.1
U = 2.0
n = 0.9
[grid]
L = 8
N = 32
[solver]
tolerance = 1e-10
[eliashberg]
enabled = true
channels = ["d_x2y2", "s_ext", "d_xy"]
[sweep]
T = [0.2, 0.1]
[output]
file = "flex.h5"
checkpoint_every = 0
pictures = {pictures}
"""
L, N, TEMPERATURES, CHANNELS = 8, 32, [0.2, 0.1], ["d_x2y2", "s_ext", "d_xy"]

# Pixel sizes the tool promises (inches at 100 dpi).
PICTURES = {"chi_s": (650, 550), "sigma": (1200, 520), "fermi_surface": (650, 550),
            "history": (1200, 450), "lambda": (700, 500)}


def run_flex(folder, pictures, sides=None, dlr=False):
    text = INPUT.format(pictures="true" if pictures else "false")
    if dlr:
        text = text.replace("N = 32\n", "")
    if sides is not None:
        # d_x2y2 is the square grid's: on L1 != L2 it is in A1g with s
        text = text.replace("L = 8\n", "L = [%d, %d]\n" % sides).replace('"d_x2y2", ', '"s", ')
    with open(os.path.join(folder, "run.toml"), "w") as f:
        f.write(text)
    return subprocess.run([os.environ["FLEX"], "run.toml", "--quiet"], cwd=folder,
                          capture_output=True, text=True, timeout=120)


def band(t, tp, side, side2=None):
    side2 = side if side2 is None else side2
    kx, ky = np.meshgrid(2 * np.pi * np.arange(side) / side, 2 * np.pi * np.arange(side2) / side2, indexing="ij")
    return -2 * t * (np.cos(kx) + np.cos(ky)) - 4 * tp * np.cos(kx) * np.cos(ky)


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="flex-h5-")
        r = run_flex(cls.folder, pictures=False)
        assert r.returncode == 0, r.stderr
        cls.f = h5py.File(os.path.join(cls.folder, "flex.h5"), "r")

    @classmethod
    def tearDownClass(cls):
        cls.f.close()
        shutil.rmtree(cls.folder)

    def test_root(self):
        a = self.f.attrs
        self.assertEqual(a["program"], "flex")
        self.assertTrue(a["version"].startswith("flex (numcore "))
        with open(os.path.join(self.folder, "run.toml")) as f:
            self.assertEqual(a["input"], f.read())
        self.assertEqual(a["input_file"], "run.toml")
        self.assertEqual((a["t"], a["tp"], a["U"], a["n"]), (1.0, -0.1, 2.0, 0.9))
        self.assertEqual((a["L"], a["N"]), (L, N))
        self.assertEqual((a["L1"], a["L2"]), (L, L))  # both sides, as on every grid
        self.assertEqual(list(a["temperatures"]), TEMPERATURES)
        self.assertEqual(a["channels"], ",".join(CHANNELS))
        self.assertIn("Tc_d_x2y2", a)
        self.assertIsInstance(a["Tc_note"], str)
        self.assertEqual(sorted(self.f), ["T_0.1", "T_0.2", "summary"])

    def test_temperature_groups(self):
        eps = band(1.0, -0.1, L)
        for T in TEMPERATURES:
            with self.subTest(T=T):
                g = self.f[f"T_{T}"]
                a = g.attrs
                for key in ("T", "beta", "mu", "density", "hartree", "stoner", "chi_s_max"):
                    self.assertIsInstance(a[key], np.float64, key)
                self.assertEqual(a["T"], T)
                self.assertEqual(a["converged"], 1)
                self.assertEqual(a["stop_reason"], "converged")
                self.assertGreater(a["iterations"], 1)
                self.assertAlmostEqual(a["density"], 0.9, delta=1e-9)
                self.assertEqual(a["hartree"], 2.0 * a["density"] / 2)
                for name in ("G", "sigma"):
                    self.assertEqual(g[name].shape, (N, L, L))
                    self.assertEqual(g[name].dtype, np.complex128)
                for name in ("chi_s", "chi_c"):
                    self.assertEqual(g[name].shape, (N, L, L))
                    self.assertEqual(g[name].dtype, np.float64)
                # The uniform grid's basis: slice i is the Matsubara index i, times l / (2N) of beta.
                b = g["basis"]
                self.assertEqual((b.attrs["kind"], b.attrs["N"], b.attrs["beta"]), ("matsubara", N, a["beta"]))
                for name in ("fermion_n", "boson_m"):
                    self.assertEqual(b[name].dtype, np.int64)
                    np.testing.assert_array_equal(b[name][()], np.arange(N))
                np.testing.assert_array_equal(b["tau"][()], np.arange(2 * N + 1) / (2 * N))
                # Dyson's equation ties the stored G, Sigma and mu together.
                w = (2 * np.arange(N) + 1) * np.pi / a["beta"]
                dyson = 1 / (1j * w[:, None, None] - (eps - a["mu"])[None] - g["sigma"][()])
                np.testing.assert_allclose(g["G"][()], dyson, rtol=1e-12, atol=0)
                # The largest static chi_s and where it lies, folded into (-pi, pi].
                chi0 = g["chi_s"][0]
                self.assertEqual(a["chi_s_max"], chi0.max())
                ix, iy = np.unravel_index(np.argmax(chi0), chi0.shape)
                fold = lambda i: 2 * np.pi * (i - L if 2 * i > L else i) / L
                np.testing.assert_allclose(a["chi_s_max_q"], [fold(ix), fold(iy)], rtol=0, atol=1e-15)
                h = g["history"][()]
                self.assertEqual(h.dtype.names, ("iteration", "residual", "mu", "density", "stoner",
                                                 "effective_U", "seconds"))
                self.assertEqual(len(h), a["iterations"])
                self.assertLess(h["residual"][-1], 1e-10)
                e = g["eliashberg"]
                for c in CHANNELS:
                    self.assertIsInstance(e.attrs[f"lambda_{c}"], np.float64)
                    self.assertIn(e.attrs[f"converged_{c}"], (0, 1))
                    self.assertEqual(e[f"gap_{c}"].shape, (N, L, L))
                    self.assertAlmostEqual(np.abs(e[f"gap_{c}"][0]).max(), 1.0, delta=1e-12)

    def test_summary_matches_groups(self):
        s = self.f["summary"][()]
        self.assertEqual(s.dtype.names, ("T", "mu", "density", "iterations", "converged", "stoner", "chi_s_max")
                         + tuple(f"lambda_{c}" for c in CHANNELS))
        self.assertEqual(list(s["T"]), TEMPERATURES)
        for row in s:
            g = self.f[f"T_{row['T']}"]
            for key in ("mu", "density", "iterations", "converged", "stoner", "chi_s_max"):
                self.assertEqual(row[key], g.attrs[key], key)
            for c in CHANNELS:
                self.assertEqual(row[f"lambda_{c}"], g["eliashberg"].attrs[f"lambda_{c}"])


class FermiSurfaceWeight(unittest.TestCase):
    """-beta G(k, beta/2) as plot_flex.py sums it, against closed forms: a band
    shifted by a constant real self-energy delta has G = 1/(i w - xi - delta),
    whose image is exactly -1/(2 cosh(beta (xi + delta)/2)); the tool only
    knows xi for its tail, so the shift must come through the sum."""

    def test_shifted_band(self):
        sys.path.insert(0, os.environ["TOOLS"])
        import plot_flex
        n_freq, beta, mu = 256, 10.0, -0.3
        t, tp = 1.0, -0.2
        w = (2 * np.arange(n_freq) + 1) * np.pi / beta
        folder = tempfile.mkdtemp(prefix="flex-fs-")
        try:
            path = os.path.join(folder, "shifted.h5")
            # The square grid and an 8 x 6 one (fields (N, L1, L2)).
            for (side1, side2), delta in (((8, 8), 0.0), ((8, 8), 0.15), ((8, 8), -0.4), ((8, 6), 0.15)):
                xi = band(t, tp, side1, side2) - mu
                with self.subTest(sides=(side1, side2), delta=delta):
                    with h5py.File(path, "w") as f:
                        g = f.create_group("T_0.1")
                        g.attrs["beta"], g.attrs["mu"] = beta, mu
                        g["G"] = 1 / (1j * w[:, None, None] - (xi + delta)[None])
                    with h5py.File(path, "r") as f:
                        weight = plot_flex.fermi_surface_weight(f["T_0.1"], t, tp, np)
                    exact = beta / (2 * np.cosh(beta * (xi + delta) / 2))
                    # The alternating sum of the 1/w^2 remainder, stopped at w_N ~ 160,
                    # is off by 1e-6 here; the plain truncated sum of G by 6e-3.
                    np.testing.assert_allclose(weight, exact, rtol=0, atol=1e-5)
        finally:
            shutil.rmtree(folder)


def png_size(path, test):
    """Width and height of a PNG whose image data inflates."""
    with open(path, "rb") as f:
        data = f.read()
    test.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
    pos, idat, size = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    test.assertGreater(len(zlib.decompress(idat)), 0)
    return size


class Pictures(unittest.TestCase):
    def test_program_draws_every_picture(self):
        folder = tempfile.mkdtemp(prefix="flex-pictures-")
        try:
            r = run_flex(folder, pictures=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name, size in PICTURES.items():
                path = os.path.join(folder, f"flex.h5_{name}.png")
                self.assertTrue(os.path.isfile(path), name)
                self.assertEqual(png_size(path, self), size, name)
        finally:
            shutil.rmtree(folder)


    def test_dlr_run_draws_every_picture(self):
        """On the DLR every map is evaluated at w_0 from the nodes, the gaps' included."""
        folder = tempfile.mkdtemp(prefix="flex-pictures-")
        try:
            r = run_flex(folder, pictures=True, dlr=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with h5py.File(os.path.join(folder, "flex.h5"), "r") as f:
                # no root N (the node count varies with T); each group's basis names its slices
                self.assertNotIn("N", f.attrs)
                for T in TEMPERATURES:
                    g = f[f"T_{T}"]
                    b = g["basis"]
                    self.assertEqual(b.attrs["kind"], "dlr")
                    self.assertEqual(b.attrs["Lambda"], b.attrs["beta"] * b.attrs["omega_max"])
                    self.assertEqual(b["fermion_n"].dtype, np.int64)
                    r = len(b["fermion_n"])
                    self.assertEqual(g["G"].shape, (r, L, L))
                    self.assertEqual(g["chi_s"].shape, (len(b["boson_m"]), L, L))
                    self.assertEqual(list(b["boson_m"][()]).count(0), 1)
            for name, size in PICTURES.items():
                path = os.path.join(folder, f"flex.h5_{name}.png")
                self.assertEqual(png_size(path, self), size, name)
            self.assertTrue(os.path.isfile(os.path.join(folder, "flex.h5_gaps.png")))
        finally:
            shutil.rmtree(folder)

    def test_rectangular_grid(self):
        """An 8 x 6 grid: the zone maps drawn from (N, 8, 6) fields."""
        folder = tempfile.mkdtemp(prefix="flex-pictures-")
        try:
            r = run_flex(folder, pictures=True, sides=(8, 6))
            self.assertEqual(r.returncode, 0, r.stderr)
            with h5py.File(os.path.join(folder, "flex.h5"), "r") as f:
                self.assertEqual((f.attrs["L1"], f.attrs["L2"]), (8, 6))
                self.assertNotIn("L", f.attrs)
                self.assertEqual(f["T_0.1"]["sigma"].shape, (N, 8, 6))
            for name in ("chi_s", "sigma", "fermi_surface"):
                path = os.path.join(folder, f"flex.h5_{name}.png")
                self.assertEqual(png_size(path, self), PICTURES[name], name)
        finally:
            shutil.rmtree(folder)

    def test_outputs_sharing_a_stem_keep_their_own_pictures(self):
        """p.h5 and p.hdf5 written at once in one folder: each run draws and
        lists its own pictures, named after the whole file name."""
        folder = tempfile.mkdtemp(prefix="flex-pictures-")
        try:
            runs = []
            for name in ("p.h5", "p.hdf5"):
                text = INPUT.format(pictures="true").replace('file = "flex.h5"', f'file = "{name}"')
                with open(os.path.join(folder, name + ".toml"), "w") as f:
                    f.write(text)
                runs.append(subprocess.Popen([os.environ["FLEX"], name + ".toml"], cwd=folder,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
            listed = {}
            for name, run in zip(("p.h5", "p.hdf5"), runs):
                out, err = run.communicate(timeout=300)
                self.assertEqual(run.returncode, 0, err)
                lines = [l for l in out.splitlines() if l.startswith("pictures: ")]
                self.assertEqual(len(lines), 1, out)
                listed[name] = sorted(os.path.basename(p) for p in lines[0][len("pictures: "):].split())
            for name in ("p.h5", "p.hdf5"):
                expected = sorted(f"{name}_{picture}.png" for picture in list(PICTURES) + ["gaps"])
                self.assertEqual(listed[name], expected)
                for picture, size in PICTURES.items():
                    self.assertEqual(png_size(os.path.join(folder, f"{name}_{picture}.png"), self), size)
            pngs = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
            self.assertEqual(pngs, sorted(listed["p.h5"] + listed["p.hdf5"]))
        finally:
            shutil.rmtree(folder)

    def test_tool_stopped_by_sigint_says_one_line(self):
        """SIGINT at several moments of the drawing: the tool ends with status
        130 and one line, never a traceback (or, before Python has started,
        by the signal itself, silently; or done, status 0, when it was quick)."""
        folder = tempfile.mkdtemp(prefix="flex-pictures-")
        try:
            r = run_flex(folder, pictures=False)
            self.assertEqual(r.returncode, 0, r.stderr)
            results = os.path.join(folder, "flex.h5")
            stopped = 0
            for delay in (0.3, 0.6, 1.0, 1.5):
                tool = subprocess.Popen([sys.executable, TOOL, results, "--quiet"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                try:
                    tool.wait(timeout=delay)
                except subprocess.TimeoutExpired:
                    tool.send_signal(signal.SIGINT)
                out, err = tool.communicate(timeout=120)
                self.assertNotIn("Traceback", err)
                self.assertIn(tool.returncode, (0, 130, -signal.SIGINT), err)
                if tool.returncode == 130:
                    stopped += 1
                    self.assertEqual(err, f"plot_flex.py: {results}: stopped by SIGINT\n")
            self.assertGreater(stopped, 0, "the tool finished before every SIGINT")
        finally:
            shutil.rmtree(folder)


class ToolErrors(unittest.TestCase):
    def check_one_line(self, args, path, reason):
        r = subprocess.run([sys.executable, TOOL] + args, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith(f"plot_flex.py: {path}: "), lines[0])
        self.assertIn(reason, lines[0])
        self.assertNotIn("Traceback", r.stderr)

    def test_bad_files(self):
        folder = tempfile.mkdtemp(prefix="flex-tool-")
        try:
            text = os.path.join(folder, "notes.h5")
            with open(text, "w") as f:
                f.write("not hdf5\n")
            empty = os.path.join(folder, "empty.h5")
            h5py.File(empty, "w").close()
            foreign = os.path.join(folder, "foreign.h5")
            with h5py.File(foreign, "w") as f:
                f.attrs["t"], f.attrs["tp"], f.attrs["U"] = 1.0, 0.0, 2.0
                f.create_group("T_0.1").attrs["converged"] = 1
            absent = os.path.join(folder, "absent.h5")
            self.check_one_line([absent], absent, "no such file")
            self.check_one_line([text], text, "not a readable HDF5 file")
            self.check_one_line([empty], empty, "not a results file of flex")
            self.check_one_line([foreign], foreign, "not a results file of flex")
            self.check_one_line([empty, "--colour"], empty, "unknown option --colour")
            self.check_one_line([empty, "--out", os.path.join(folder, "nowhere")], empty, "does not exist")
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    suites = {"layout": [Layout, FermiSurfaceWeight], "pictures": [Pictures], "errors": [ToolErrors]}
    if mode not in suites:
        print(f"usage: flex_h5_test.py {'|'.join(suites)}", file=sys.stderr)
        sys.exit(2)
    if mode == "pictures":
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            print("skipped: matplotlib is not importable here (Debian: apt-get install python3-matplotlib)")
            sys.exit(SKIP)
    tests = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in suites[mode])
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)
