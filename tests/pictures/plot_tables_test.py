"""Tests of tools/plot_tables.py and of the run target's picture step.

  plot_tables_test.py read   reading: every value of the pinned tables back to
                             its printed digits; malformed tables rejected with
                             file, line and status 1; the zone shifted to put
                             Gamma in the centre. Needs no matplotlib.
  plot_tables_test.py draw   both pictures drawn from tables the programs just
                             wrote, checked as PNG files; a picture that cannot
                             be written reported in one line. Exit status 77
                             (skipped) when no Python here has matplotlib.
  plot_tables_test.py plain  the picture step without matplotlib: one line of
                             advice, status 0, no pictures.

Environment: FIXTURES (pinned tables), FLEXGREEN, WTCHECK, CMAKE (for draw and
plain).
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "tools"))
TOOL = os.path.join(TOOLS, "plot_tables.py")
LAUNCHER = os.path.join(TOOLS, "draw_pictures.cmake")
sys.path.insert(0, TOOLS)

import plot_tables  # noqa: E402

SKIP = 77
NO_MATPLOTLIB_NOTE = "pictures not drawn:"

# The pixel sizes the tool promises (13 x 8 and 13 x 5 inches at 100 dpi).
EXPECTED_SIZES = {"green.png": (1300, 800), "testwt.png": (1300, 500)}


def six_digits(value):
    """The tables' number text, written from its rule: round to six significant
    digits; exponent X of the rounded value; exponential notation with a signed
    three-digit exponent when X < -4 or X >= 6, otherwise 5 - X decimals;
    trailing zeros and a bare full stop removed."""
    if value == 0.0:
        return "0"
    mantissa, exponent = f"{value:.5e}".split("e")
    x = int(exponent)
    if x < -4 or x >= 6:
        mantissa = mantissa.rstrip("0").rstrip(".")
        return f"{mantissa}e{'-' if x < 0 else '+'}{abs(x):03d}"
    text = f"{value:.{5 - x}f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def complex_text(z):
    return f"({six_digits(z.real)},{six_digits(z.imag)})"


def fixture(name):
    return os.path.join(os.environ["FIXTURES"], name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SixDigitRule(unittest.TestCase):
    """The test's own formatter against the worked examples of the number format."""

    def test_examples(self):
        cases = [
            (0.0, "0"), (0.7853981633974483, "0.785398"), (3.141592653589793, "3.14159"),
            (5.497787143782138, "5.49779"), (1.5707963, "1.5708"), (21.99114857, "21.9911"),
            (100000.0, "100000"), (1000000.0, "1e+006"), (999999.5, "1e+006"),
            (0.0001, "0.0001"), (0.00001, "1e-005"), (-9.8e-14, "-9.8e-014"),
            (2.5e10, "2.5e+010"), (1234567.0, "1.23457e+006"), (2.0, "2"), (-0.0191201, "-0.0191201"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(six_digits(value), text)


class ReadPinnedTables(unittest.TestCase):
    """Every parsed value, formatted again, gives back the table's bytes."""

    def test_green_tables(self):
        for name in ("Green.dat", "Green0.dat"):
            with self.subTest(table=name):
                header, momenta, values = plot_tables.read_green_table(fixture(name))
                lines = [header]
                for x in range(8):
                    for y in range(8):
                        kx, ky = momenta[x][y]
                        lines.append(f"{six_digits(kx)} {six_digits(ky)} {complex_text(values[x][y])}")
                rebuilt = ("\n".join(lines) + "\n").encode("ascii")
                self.assertEqual(rebuilt, read_bytes(fixture(name)))

    def test_testwt_table(self):
        momenta, frequencies, values = plot_tables.read_testwt_table(fixture("testwt.dat"))
        lines = []
        for x in range(8):
            for y in range(8):
                kx, ky = momenta[x][y]
                for n in range(16):
                    lines.append(f"{six_digits(kx)}\t{six_digits(ky)}\t"
                                 f"{complex_text(frequencies[x][y][n])}\t{complex_text(values[x][y][n])}\n")
                lines.append("\n")
        self.assertEqual("".join(lines).encode("ascii"), read_bytes(fixture("testwt.dat")))

    def test_values_land_on_their_lattice_points(self):
        # First lines of each table, as printed, at the indices they belong to.
        _, _, green0 = plot_tables.read_green_table(fixture("Green0.dat"))
        self.assertEqual(green0[0][0], complex(-0.0191201, -0.0350395))
        self.assertEqual(green0[0][1], complex(-0.0180214, -0.0365991))
        _, frequencies, testwt = plot_tables.read_testwt_table(fixture("testwt.dat"))
        self.assertEqual(testwt[0][0][0], complex(-0.249961, 0))
        self.assertEqual(testwt[0][0][1], complex(-0.152752, 0))
        self.assertEqual(frequencies[7][7][15], complex(0, 94.2478))
        self.assertEqual(testwt[7][7][15], complex(-0.00126644, 0))


class CentredZone(unittest.TestCase):
    """The zone maps' shift, checked against the momenta the table itself prints."""

    def test_gamma_in_the_centre_and_every_value_on_its_own_momentum(self):
        _, momenta, values = plot_tables.read_green_table(fixture("Green0.dat"))
        axis, kx = plot_tables.centred_zone([[k[0] for k in row] for row in momenta])
        _, ky = plot_tables.centred_zone([[k[1] for k in row] for row in momenta])
        _, shifted = plot_tables.centred_zone(values)
        # An 8-grid axis runs from -pi to pi - 2 pi / 8 in steps of pi / 4.
        self.assertEqual(axis, [-1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75])
        self.assertEqual(shifted[4][4], values[0][0])  # Gamma
        self.assertEqual(shifted[0][0], values[4][4])  # M = (-pi, -pi), the same point as (pi, pi)
        for i in range(8):
            for j in range(8):
                with self.subTest(i=i, j=j):
                    # The printed momentum of the value drawn in cell (i, j) is
                    # the cell's axis momentum, up to a whole period.
                    self.assertAlmostEqual(math.remainder(kx[i][j] - axis[i] * math.pi, 2 * math.pi), 0.0, delta=1e-5)
                    self.assertAlmostEqual(math.remainder(ky[i][j] - axis[j] * math.pi, 2 * math.pi), 0.0, delta=1e-5)
        # A shift, not a resampling: the same values, each once.
        self.assertEqual(sorted((v.real, v.imag) for row in shifted for v in row),
                         sorted((v.real, v.imag) for row in values for v in row))


def _lines(text):
    return text.split("\n")


def _replace_line(number, new):
    def mutate(text):
        lines = _lines(text)
        lines[number - 1] = new(lines[number - 1])
        return "\n".join(lines)
    return mutate


def _first_line_with(fragment):
    def find(text):
        return next(i for i, line in enumerate(_lines(text), start=1) if fragment in line)
    return find


def _swap_lines(a, b):
    def mutate(text):
        lines = _lines(text)
        lines[a - 1], lines[b - 1] = lines[b - 1], lines[a - 1]
        return "\n".join(lines)
    return mutate


def _keep_lines(count):
    return lambda text: "\n".join(_lines(text)[:count]) + "\n"


class MalformedTables(unittest.TestCase):
    """A broken table: one message naming the file and the line, status 1, no pictures."""

    # (table, mutation of its text, line the message must name, words it must contain)
    CASES = [
        ("Green.dat", _keep_lines(41), 42, "ends after 40 of 64"),
        ("Green.dat", lambda t: t[:-9], 65, "incomplete last line"),
        ("Green.dat", lambda t: "", 1, "empty table"),
        ("Green.dat", lambda t: t + "0 0 (1,1)\n", 66, "after the last"),
        ("Green0.dat", _replace_line(1, lambda line: "#\tkx\tky\tGreen_ek"), 1, "header"),
        ("Green.dat", _replace_line(5, lambda line: line.replace(" ", "\t", 1)), 5, "a tab between the columns"),
        ("Green.dat", _replace_line(7, lambda line: line.rstrip(")")), 7, "not 'kx ky (re,im)'"),
        ("Green.dat", _replace_line(9, lambda line: line.replace("(", "(x", 1)), 9, "not 'kx ky (re,im)'"),
        ("Green.dat", _swap_lines(10, 11), 10, "lattice point [1][0]"),
        ("Green0.dat", lambda t: t.replace("e-019", "e-19", 1), _first_line_with("e-19"),
         "exponent e-19 has two digits, the tables write three"),
        ("Green0.dat", lambda t: t.replace("e-019", "e-0190", 1), _first_line_with("e-0190"),
         "exponent e-0190 has four digits"),
        ("testwt.dat", _keep_lines(500), 501, "ends after 500 of 1088"),
        ("testwt.dat", lambda t: "\n".join(l for i, l in enumerate(_lines(t)) if i != 16), 17, "empty line expected"),
        ("testwt.dat", _replace_line(40, lambda line: line.replace("\t", " ")), 40, "no tabs between the columns"),
        ("testwt.dat", _swap_lines(20, 21), 20, "i nu_2"),
        ("testwt.dat", _replace_line(300, lambda line: line[:-2] + "a)"), 300, "not 'kx<tab>ky"),
        ("testwt.dat", lambda t: t.replace("e-014", "e-14", 1), _first_line_with("e-14"),
         "exponent e-14 has two digits, the tables write three"),
    ]

    def run_tool(self, directory):
        return subprocess.run([sys.executable, TOOL, directory], capture_output=True, text=True)

    def test_cases(self):
        for table, mutate, line, words in self.CASES:
            with self.subTest(table=table, line=line if isinstance(line, int) else "found", words=words), \
                    tempfile.TemporaryDirectory() as work:
                for name in ("Green.dat", "Green0.dat", "testwt.dat"):
                    shutil.copy(fixture(name), work)
                path = os.path.join(work, table)
                with open(path, encoding="ascii", newline="") as f:
                    text = f.read()
                expected_line = line if isinstance(line, int) else line(mutate(text))
                broken = mutate(text)
                self.assertNotEqual(broken, text, "the mutation changed nothing")
                with open(path, "w", encoding="ascii", newline="") as f:
                    f.write(broken)
                result = self.run_tool(work)
                self.assertEqual(result.returncode, 1, result.stderr)
                message = result.stderr.strip()
                self.assertEqual(len(message.splitlines()), 1, message)
                self.assertTrue(message.startswith(f"plot_tables: {path}:{expected_line}: "), message)
                self.assertIn(words, message)
                self.assertEqual(result.stdout, "")
                self.assertFalse(any(n.endswith(".png") for n in os.listdir(work)))

    def test_missing_table(self):
        with tempfile.TemporaryDirectory() as work:
            shutil.copy(fixture("Green.dat"), work)
            result = self.run_tool(work)
            self.assertEqual(result.returncode, 1)
            self.assertRegex(result.stderr, r"^plot_tables: .*Green0\.dat: cannot be read")


# ------------------------------------------------------------------ PNG

def png_image(path):
    """Width, height and rows of RGB(A) pixels of an 8-bit, non-interlaced PNG,
    every chunk's CRC checked."""
    data = read_bytes(path)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: bad CRC in chunk {kind!r}")
        chunks.append((kind, body))
        pos += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise AssertionError(f"{path}: chunks {[c[0] for c in chunks]}")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise AssertionError(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise AssertionError(f"{path}: {len(raw)} bytes of image data for {width} x {height}")
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise AssertionError(f"{path}: filter type {kind} in row {r}")
        rows.append(line)
        previous = line
    return width, height, channels, rows


def colours(width, channels, rows):
    return {bytes(row[i:i + 3]) for row in rows for i in range(0, width * channels, channels)}


class DrawnPictures(unittest.TestCase):
    directory = None  # set by draw()

    def image(self, name):
        return png_image(os.path.join(self.directory, name))

    def test_sizes_and_format(self):
        for name, size in EXPECTED_SIZES.items():
            with self.subTest(picture=name):
                width, height, _, _ = self.image(name)
                self.assertEqual((width, height), size)

    def test_heat_maps_are_drawn(self):
        # Colour maps give many distinct colours; the diverging maps give
        # clearly red and clearly blue cells (changes and values of both signs).
        for name in EXPECTED_SIZES:
            with self.subTest(picture=name):
                width, _, channels, rows = self.image(name)
                seen = colours(width, channels, rows)
                self.assertGreater(len(seen), 100)
                self.assertTrue(any(r > 150 and b < 80 and g < 80 for r, g, b in seen), "no red")
                self.assertTrue(any(b > 120 and r < 60 for r, g, b in seen), "no blue")


class PictureWriteFailure(unittest.TestCase):
    """A picture that cannot be written: the tool's one line naming the file and
    the reason, a failing picture step, no traceback."""

    def test_unwritable_picture(self):
        with tempfile.TemporaryDirectory() as work:
            programs_write_tables(work)
            blocked = os.path.join(work, "green.png")
            os.mkdir(blocked)  # refuses the write even to root
            result = run_launcher(work)
            self.assertNotEqual(result.returncode, 0)
            output = result.stdout + result.stderr
            self.assertNotIn("Traceback", output)
            lines = [line for line in output.splitlines() if line.startswith("plot_tables:")]
            self.assertEqual(lines, [f"plot_tables: {blocked}: cannot write: Is a directory"])


def programs_write_tables(directory):
    for program in (os.environ["FLEXGREEN"], os.environ["WTCHECK"]):
        subprocess.run([program], cwd=directory, check=True)


def run_launcher(tables, *extra):
    return subprocess.run([os.environ["CMAKE"], f"-DTABLES={tables}", *extra, "-P", LAUNCHER],
                          capture_output=True, text=True)


def draw():
    with tempfile.TemporaryDirectory() as work:
        programs_write_tables(work)
        result = run_launcher(work)
        sys.stdout.write(result.stdout + result.stderr)
        if result.returncode != 0:
            return 1
        if NO_MATPLOTLIB_NOTE in result.stderr:
            print("skipped: no python3 on PATH nor /usr/bin/python3 can import matplotlib "
                  "(Debian: apt-get install python3-matplotlib)")
            return SKIP
        DrawnPictures.directory = work
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c)
                                   for c in (DrawnPictures, PictureWriteFailure))
        return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


class PictureStepWithoutMatplotlib(unittest.TestCase):
    def test_one_line_of_advice_and_success(self):
        with tempfile.TemporaryDirectory() as work:
            programs_write_tables(work)
            result = run_launcher(work, "-DPYTHON_CANDIDATES=/nonexistent/python3")
            self.assertEqual(result.returncode, 0, result.stderr)
            advice = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
            self.assertEqual(len(advice), 1, advice)
            self.assertIn(NO_MATPLOTLIB_NOTE, advice[0])
            self.assertIn("python3-matplotlib", advice[0])
            self.assertFalse(any(n.endswith(".png") for n in os.listdir(work)))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    groups = {
        "read": [SixDigitRule, ReadPinnedTables, CentredZone, MalformedTables],
        "plain": [PictureStepWithoutMatplotlib],
    }
    if mode == "draw":
        return draw()
    if mode not in groups:
        print(__doc__, file=sys.stderr)
        return 2
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in groups[mode])
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
