#!/usr/bin/env python3
"""Writes the table of pairing channels per point group, as the code finds them.

    PYTHONPATH=build/release/python python3 docs/gen_channels.py OUT.md

For each band below a small, hot FLEX solve (12 x 12 or so, T = 0.5, U = 1,
on the DLR: a fraction of a second) gives the point group found from the
hoppings on that grid (Solution.point_group) and the channel names it offers
(Solution.channels); one pairing solve per band then names the irreducible
representation (and the row of a two-dimensional one) behind each channel.
The documentation site includes OUT.md, so the table cannot drift from the
code. Exit status 1 with one line on stderr when a solve fails.
"""

import inspect
import sys

import numcore

# The band's rows are the keyword `hopping` (the input file's name); a module
# older than that name takes them as `hoppings`.
HOPPING = "hopping" if "hopping" in inspect.signature(numcore.flex.solve).parameters else "hoppings"

# (description, keywords of numcore.flex.solve giving the band and the grid)
BANDS = [
    ("square t, t' (`examples/flex/small.toml`)", dict(t=1.0, tp=-0.2, L=12)),
    ("square t, t' on an L1 x L2 grid, 12 x 8", dict(t=1.0, tp=-0.2, L=(12, 8))),
    ("triangular t, t3 (`examples/flex/triangular.toml`)",
     dict(lattice="triangular", L=12,
          hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0), (2, 0, 0.15), (0, 2, 0.15), (2, 2, 0.15)])),
    ("anisotropic triangular (`examples/flex/anisotropic_triangular.toml`)",
     dict(lattice="triangular", L=12, hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -0.6)])),
    ("rectangular (`examples/flex/rectangular.toml`), 12 x 8",
     dict(lattice="rectangular", ratio=1.3, L=(12, 8),
          hopping=[(1, 0, -1.0), (0, 1, -0.6), (1, 1, 0.15), (1, -1, 0.15)])),
    ("square, t' on one diagonal only",
     dict(lattice="square", L=12, hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, 0.3)])),
    ("square, chiral third neighbours",
     dict(lattice="square", L=10,
          hopping=[(1, 0, -1.0), (0, 1, -1.0), (2, 1, 0.1), (-1, 2, 0.1), (1, 2, 0.03), (-2, 1, 0.03)])),
    ("triangular, chiral fourth neighbours",
     dict(lattice="triangular", L=12,
          hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0), (2, -1, 0.2), (3, 2, 0.2), (1, 3, 0.2),
                    (3, 1, 0.05), (2, 3, 0.05), (1, -2, 0.05)])),
    ("oblique, a2 = (0.3, 1.1)",
     dict(a1=(1.0, 0.0), a2=(0.3, 1.1), L=12, hopping=[(1, 0, -1.0), (0, 1, -0.8), (1, 1, -0.3)])),
]


def grid_text(L):
    return "%d x %d" % (L, L) if isinstance(L, int) else "%d x %d" % tuple(L)


def row(description, keywords):
    keywords = dict(keywords)
    if "hopping" in keywords:
        keywords[HOPPING] = keywords.pop("hopping")
    solution = numcore.flex.solve(T=0.5, U=1.0, n=1.0, basis="dlr", **keywords)
    if not solution.converged:
        raise RuntimeError("%s: the FLEX solve did not converge (%s)" % (description, solution.stop_reason))
    pairing = numcore.eliashberg.solve(solution)
    cells = []
    for name in solution.channels:
        r = pairing[name]
        cells.append("`%s` (%s%s)" % (name, r.irrep, ", row " + r.row if r.row else ""))
    return "| %s | %s | %s | %s |" % (description, grid_text(keywords["L"]), solution.point_group, ", ".join(cells))


def main(argv):
    if len(argv) != 2:
        print("usage: gen_channels.py OUT.md", file=sys.stderr)
        return 2
    lines = ["| band | grid | group | channels (representation) |", "|---|---|---|---|"]
    try:
        for description, keywords in BANDS:
            lines.append(row(description, keywords))
    except Exception as e:  # one line, naming what failed
        print("gen_channels.py: %s" % (e,), file=sys.stderr)
        return 1
    try:
        with open(argv[1], "w") as out:
            out.write("\n".join(lines) + "\n")
    except OSError as e:
        print("gen_channels.py: cannot write %s: %s" % (argv[1], e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
