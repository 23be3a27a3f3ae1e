#!/usr/bin/env python3
"""Draw the tables of flexgreen and wtcheck as pictures.

usage: plot_tables.py [TABLE_DIR] [--out PICTURE_DIR]

Reads "Green.dat", "Green0.dat" and "testwt.dat" from TABLE_DIR (default: the
current directory) and writes into PICTURE_DIR (default: TABLE_DIR):

  green.png   1300 x 800 pixels: Re and Im of G0 and of G at i omega_3 over the
              8 x 8 Brillouin zone, and the change G - G0;
  testwt.png  1300 x 500 pixels: 2 Re G(k, i nu_n) against nu_n at four
              momenta, and over the zone at nu_0.

The tables are read exactly as the programs write them (six significant
digits, three-digit exponents, tabs or single spaces, complex numbers in
parentheses); anything else is reported with the file and line, and the exit
status is 1. Reading needs only the standard library; drawing needs
matplotlib (Debian: python3-matplotlib). Exit status 2 when it is missing, 3
when a picture cannot be written (the message names the file and the reason).
Every failure is one line on standard error, never a traceback.

The zone maps show the first Brillouin zone with Gamma in the centre: the
periodic grid is shifted by half a period (no interpolation), so on the
L x L grid each axis runs over the grid momenta -pi, ..., pi - 2 pi / L
(pi itself is -pi again), one cell per grid momentum.
"""

import argparse
import math
import os
import re
import sys

SIDE = 8          # lattice points per direction
FREQUENCIES = 16  # lines per lattice point in testwt.dat

# Pixel sizes of the pictures: figure inches times DPI, no tight cropping, so
# the sizes do not depend on the text drawn.
DPI = 100
GREEN_INCHES = (13.0, 8.0)
TESTWT_INCHES = (13.0, 5.0)

GREEN_HEADERS = {
    "Green.dat": "#\tkx\tky\tGreen_ek",
    "Green0.dat": "#\tkx\tky\tGreen0_ek",
}

# A number as the tables print it: general notation, six significant digits,
# an exponent of exactly three digits.
_NUMBER = r"-?\d+(?:\.\d+)?(?:e[+-]\d{3})?"
_COMPLEX = r"\((" + _NUMBER + r"),(" + _NUMBER + r")\)"
_GREEN_LINE = re.compile(r"(" + _NUMBER + r") (" + _NUMBER + r") " + _COMPLEX)
_TESTWT_LINE = re.compile(r"(" + _NUMBER + r")\t(" + _NUMBER + r")\t" + _COMPLEX + r"\t" + _COMPLEX)


_EXPONENT = re.compile(r"\d[eE]([+-]?)(\d*)")
_DIGIT_WORDS = {0: "no digits", 1: "one digit", 2: "two digits", 4: "four digits"}


def _cause(line, separator):
    """What makes a data line unreadable, when it is one of the usual slips:
    an exponent not written as the tables write it, or the wrong separator."""
    for match in _EXPONENT.finditer(line):
        sign, digits = match.groups()
        text = match.group(0)[1:]
        if len(digits) != 3:
            count = _DIGIT_WORDS.get(len(digits), f"{len(digits)} digits")
            return f"exponent {text} has {count}, the tables write three (e-019, e+006)"
        if not sign or text[0] == "E":
            return f"exponent {text} is not written as the tables write it (e-019, e+006)"
    if separator == " " and "\t" in line:
        return "a tab between the columns, the tables separate kx, ky and G by single spaces"
    if separator == "\t" and "\t" not in line:
        return "no tabs between the columns, testwt.dat separates them by tabs"
    return None


def _unreadable(line, separator, layout):
    cause = _cause(line, separator)
    return f"{cause}; not '{layout}': {line!r}" if cause else f"not '{layout}': {line!r}"


class TableError(Exception):
    """A table that is not what the programs write; names the file and line."""

    def __init__(self, path, line, what):
        super().__init__(f"{path}:{line}: {what}" if line else f"{path}: {what}")


def grid_momentum(index):
    return index * (math.pi / 4.0)


def _agrees(printed, exact):
    # Six significant digits: the printed value is within half a unit of the
    # sixth digit (plus a little) of the exact one.
    return abs(printed - exact) <= 6e-6 * max(abs(exact), 1e-300) or printed == exact


def _read_lines(path):
    """The lines of a table without their newlines; an unterminated last line is an error."""
    try:
        with open(path, "r", encoding="ascii", newline="") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise TableError(path, None, f"cannot be read: {e}") from None
    lines = text.split("\n")
    if lines[-1] != "":
        raise TableError(path, len(lines), "incomplete last line (no end of line): truncated table?")
    return lines[:-1]


def _check_momentum(path, number, kx, ky, x, y):
    if not (_agrees(kx, grid_momentum(x)) and _agrees(ky, grid_momentum(y))):
        raise TableError(path, number,
                         f"momentum ({kx:g}, {ky:g}) where lattice point [{x}][{y}] "
                         f"= ({grid_momentum(x):.6g}, {grid_momentum(y):.6g}) belongs")


def read_green_table(path):
    """Green.dat or Green0.dat: a header line and 64 lines "kx ky (re,im)", x outer.

    Returns (header, momenta, values): momenta[x][y] = (kx, ky) and
    values[x][y] = complex, both as parsed from the text.
    """
    lines = _read_lines(path)
    name = os.path.basename(path)
    expected_header = GREEN_HEADERS.get(name)
    if not lines:
        raise TableError(path, 1, "empty table")
    header = lines[0]
    if expected_header is not None and header != expected_header:
        raise TableError(path, 1, f"header {header!r} instead of {expected_header!r}")
    if expected_header is None and not header.startswith("#\tkx\tky\t"):
        raise TableError(path, 1, f"header {header!r} is not '#<tab>kx<tab>ky<tab>...'")
    data = lines[1:]
    rows = SIDE * SIDE
    momenta = [[None] * SIDE for _ in range(SIDE)]
    values = [[None] * SIDE for _ in range(SIDE)]
    for index in range(rows):
        number = index + 2
        if index >= len(data):
            raise TableError(path, number, f"table ends after {len(data)} of {rows} data lines")
        match = _GREEN_LINE.fullmatch(data[index])
        if not match:
            raise TableError(path, number, _unreadable(data[index], " ", "kx ky (re,im)"))
        kx, ky, re_part, im_part = (float(g) for g in match.groups())
        x, y = divmod(index, SIDE)
        _check_momentum(path, number, kx, ky, x, y)
        momenta[x][y] = (kx, ky)
        values[x][y] = complex(re_part, im_part)
    if len(data) > rows:
        raise TableError(path, rows + 2, f"text after the last of the {rows} data lines")
    return header, momenta, values


def read_testwt_table(path):
    """testwt.dat: 64 blocks of 16 lines "kx<tab>ky<tab>(0,nu_n)<tab>(re,im)", each followed by an empty line.

    Returns (momenta, frequencies, values): momenta[x][y] = (kx, ky),
    frequencies[x][y][n] and values[x][y][n] complex, all as parsed.
    """
    lines = _read_lines(path)
    block = FREQUENCIES + 1
    total = SIDE * SIDE * block
    momenta = [[None] * SIDE for _ in range(SIDE)]
    frequencies = [[[None] * FREQUENCIES for _ in range(SIDE)] for _ in range(SIDE)]
    values = [[[None] * FREQUENCIES for _ in range(SIDE)] for _ in range(SIDE)]
    for index in range(total):
        number = index + 1
        if index >= len(lines):
            raise TableError(path, number, f"table ends after {len(lines)} of {total} lines")
        line = lines[index]
        point, n = divmod(index, block)
        x, y = divmod(point, SIDE)
        if n == FREQUENCIES:
            if line != "":
                raise TableError(path, number, f"empty line expected after the block of [{x}][{y}]: {line!r}")
            continue
        match = _TESTWT_LINE.fullmatch(line)
        if not match:
            raise TableError(path, number, _unreadable(line, "\t", "kx<tab>ky<tab>(re,im)<tab>(re,im)"))
        kx, ky, w_re, w_im, v_re, v_im = (float(g) for g in match.groups())
        _check_momentum(path, number, kx, ky, x, y)
        if n == 0:
            momenta[x][y] = (kx, ky)
        elif (kx, ky) != momenta[x][y]:
            raise TableError(path, number, f"momentum ({kx:g}, {ky:g}) changes inside the block of [{x}][{y}]")
        if not (w_re == 0.0 and _agrees(w_im, 2.0 * n * math.pi)):
            raise TableError(path, number, f"frequency ({w_re:g},{w_im:g}) where i nu_{n} = (0,{2 * n * math.pi:.6g}) belongs")
        frequencies[x][y][n] = complex(w_re, w_im)
        values[x][y][n] = complex(v_re, v_im)
    if len(lines) > total:
        raise TableError(path, total + 1, f"text after the last of the {SIDE * SIDE} blocks")
    return momenta, frequencies, values


def read_tables(directory):
    green = read_green_table(os.path.join(directory, "Green.dat"))
    green0 = read_green_table(os.path.join(directory, "Green0.dat"))
    testwt = read_testwt_table(os.path.join(directory, "testwt.dat"))
    return green, green0, testwt


# ---------------------------------------------------------------- drawing

def centred_zone(grid):
    """The periodic grid[x][y] shifted so that Gamma sits in the centre.

    Returns (axis, shifted): axis[i] = (i - L/2) * 2/L, the grid momentum of
    row and column i in units of pi, from -1 to 1 - 2/L; shifted[i][j] =
    grid[(i - L/2) mod L][(j - L/2) mod L], the value at momentum
    (axis[i], axis[j]) pi. A shift of whole periods: every value stays on its
    own grid momentum.
    """
    side = len(grid)
    half = side // 2
    axis = [(i - half) * 2.0 / side for i in range(side)]
    shifted = [[grid[(i - half) % side][(j - half) % side] for j in range(side)] for i in range(side)]
    return axis, shifted


def _zone_map(fig, ax, grid, title, quantity, cmap, limits):
    """grid[x][y] real; kx along the horizontal axis, Gamma in the centre,
    cells centred on the grid momenta (units of pi); the colour bar is
    labelled with the quantity."""
    import numpy as np

    axis, shifted = centred_zone(grid)
    step = 2.0 / len(grid)
    edges = np.array(axis + [axis[-1] + step]) - 0.5 * step
    z = np.array(shifted, dtype=float).T  # rows of the image are ky
    mesh = ax.pcolormesh(edges, edges, z, cmap=cmap, vmin=limits[0], vmax=limits[1], shading="flat")
    ax.set_aspect("equal")
    ticks = [-1, -0.5, 0, 0.5]
    ax.set_xticks(ticks)
    ax.set_yticks(ticks)
    ax.set_xlabel(r"$k_x / \pi$")
    ax.set_ylabel(r"$k_y / \pi$")
    ax.set_title(title, fontsize=11)
    bar = fig.colorbar(mesh, ax=ax, fraction=0.046, pad=0.04)
    bar.set_label(quantity)
    # Small differences get a common power of ten above the bar, not long labels.
    bar.formatter.set_powerlimits((-2, 3))
    bar.formatter.set_useMathText(True)
    bar.update_ticks()


def _shared_limits(*grids):
    flat = [v for g in grids for row in g for v in row]
    return min(flat), max(flat)


def _centred_limits(grid):
    largest = max(abs(v) for row in grid for v in row)
    largest = largest if largest > 0.0 else 1.0
    return -largest, largest


def draw_green(plt, green, green0, path):
    g = green[2]
    g0 = green0[2]
    re0 = [[v.real for v in row] for row in g0]
    im0 = [[v.imag for v in row] for row in g0]
    re1 = [[v.real for v in row] for row in g]
    im1 = [[v.imag for v in row] for row in g]
    dre = [[a - b for a, b in zip(r1, r0)] for r1, r0 in zip(re1, re0)]
    dim = [[a - b for a, b in zip(r1, r0)] for r1, r0 in zip(im1, im0)]

    fig, axes = plt.subplots(2, 3, figsize=GREEN_INCHES, dpi=DPI)
    fig.suptitle(r"flexgreen: bare $G_0$ and $G$ after one self-energy and Dyson step, at $i\omega_3 = 7\pi i/\beta$"
                 "\n" r"$\varepsilon(k) = 2t(\cos k_x + \cos k_y) + e_0 - \mu$,  $t = 2$, $U = 2$, $e_0 = 5$, $\mu = 1$, "
                 r"$\beta = 1$, $8 \times 8$ lattice", fontsize=12)
    re_limits = _shared_limits(re0, re1)
    im_limits = _shared_limits(im0, im1)
    maps = [
        (axes[0][0], re0, r"bare $G_0$", r"Re $G_0(k, i\omega_3)$", "viridis", re_limits),
        (axes[0][1], re1, r"$G$ after the step", r"Re $G(k, i\omega_3)$", "viridis", re_limits),
        (axes[0][2], dre, r"change $G - G_0$", r"Re $[G - G_0](k, i\omega_3)$", "RdBu_r", _centred_limits(dre)),
        (axes[1][0], im0, r"bare $G_0$", r"Im $G_0(k, i\omega_3)$", "viridis", im_limits),
        (axes[1][1], im1, r"$G$ after the step", r"Im $G(k, i\omega_3)$", "viridis", im_limits),
        (axes[1][2], dim, r"change $G - G_0$", r"Im $[G - G_0](k, i\omega_3)$", "RdBu_r", _centred_limits(dim)),
    ]
    for ax, grid, title, quantity, cmap, limits in maps:
        _zone_map(fig, ax, grid, title, quantity, cmap, limits)
    fig.subplots_adjust(left=0.05, right=0.95, bottom=0.07, top=0.86, wspace=0.6, hspace=0.35)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)


# Momenta of the frequency curves: the symmetry points and one without symmetry.
TESTWT_CURVES = [
    ((0, 0), r"$\Gamma = (0, 0)$"),
    ((4, 0), r"$X = (\pi, 0)$"),
    ((4, 4), r"$M = (\pi, \pi)$"),
    ((1, 2), r"$(\pi/4, \pi/2)$"),
]


def draw_testwt(plt, testwt, path):
    _, frequencies, values = testwt
    fig, (lines_ax, map_ax) = plt.subplots(1, 2, figsize=TESTWT_INCHES, dpi=DPI,
                                           gridspec_kw={"width_ratios": [1.4, 1.0]})
    fig.suptitle(r"wtcheck: $G + G^* = 2\,\mathrm{Re}\,G(k, i\nu_n)$,  "
                 r"$G = 1/(i\nu_n - \varepsilon(k) + 0.1\,i)$,  $\varepsilon(k) = 4(\cos k_x + \cos k_y)$,  "
                 r"$\nu_n = 2n\pi/\beta$, $\beta = 1$", fontsize=12)
    for (x, y), label in TESTWT_CURVES:
        nu = [w.imag for w in frequencies[x][y]]
        lines_ax.plot(nu, [v.real for v in values[x][y]], marker="o", markersize=4, label=label)
    lines_ax.axhline(0.0, color="0.6", linewidth=0.8)
    lines_ax.set_xlabel(r"$\nu_n$")
    lines_ax.set_ylabel(r"$2\,\mathrm{Re}\,G(k, i\nu_n)$")
    lines_ax.set_title("against the frequency", fontsize=11)
    lines_ax.legend(title="k", fontsize=10)
    zone = [[values[x][y][0].real for y in range(SIDE)] for x in range(SIDE)]
    _zone_map(fig, map_ax, zone, r"over the zone at $\nu_0 = 0$", r"$2\,\mathrm{Re}\,G(k, i\nu_0)$",
              "RdBu_r", _centred_limits(zone))
    fig.subplots_adjust(left=0.07, right=0.93, bottom=0.12, top=0.83, wspace=0.25)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)


class _Parser(argparse.ArgumentParser):
    """Command-line mistakes as one line and status 1, like a bad table."""

    def error(self, message):
        print(f"plot_tables: {message} (plot_tables.py --help shows the usage)", file=sys.stderr)
        sys.exit(1)


def _reason(error):
    """The system's words for an OSError, without Python's decoration."""
    return error.strerror or str(error)


def main(argv=None):
    parser = _Parser(
        prog="plot_tables.py",
        description="Draw green.png and testwt.png from the tables of flexgreen and wtcheck.")
    parser.add_argument("tables", nargs="?", default=".", help="directory holding Green.dat, Green0.dat, testwt.dat")
    parser.add_argument("--out", default=None, help="directory for the pictures (default: the table directory)")
    args = parser.parse_args(argv)
    out = args.out if args.out is not None else args.tables

    try:
        green, green0, testwt = read_tables(args.tables)
    except TableError as e:
        print(f"plot_tables: {e}", file=sys.stderr)
        return 1

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except Exception as e:  # an absent or a broken installation: the same advice
        print(f"plot_tables: cannot draw, {sys.executable} has no usable matplotlib ({e}); "
              "install python3-matplotlib (Debian) or run with a Python that has it", file=sys.stderr)
        return 2

    try:
        if os.path.exists(out) and not os.path.isdir(out):
            raise NotADirectoryError(0, "it exists and is not a directory")
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        print(f"plot_tables: {out}: cannot hold the pictures: {_reason(e)}", file=sys.stderr)
        return 3
    written = []
    for name, draw in (("green.png", lambda p: draw_green(plt, green, green0, p)),
                       ("testwt.png", lambda p: draw_testwt(plt, testwt, p))):
        path = os.path.join(out, name)
        try:
            draw(path)
        except OSError as e:
            print(f"plot_tables: {path}: cannot write: {_reason(e)}", file=sys.stderr)
            return 3
        except Exception as e:  # matplotlib's own failures, named rather than dumped
            print(f"plot_tables: {path}: cannot draw: {type(e).__name__}: {e}", file=sys.stderr)
            return 3
        finally:
            plt.close("all")
        written.append(path)
    print("pictures written: " + ", ".join(written))
    return 0


if __name__ == "__main__":
    sys.exit(main())
