#!/usr/bin/env python3
"""Writes the tables of pairing channels per point group, as the code has them.

    PYTHONPATH=build/release/python python3 docs/gen_channels.py OUT.md

The first table is numcore.eliashberg.channel_table(): one row per point
group, its representations (Mulliken names with the parity label), the names
solve() takes for each (pairing names, then the rows of a two-dimensional
representation) and their parity. The second says which group each example
band has on its grid (Solution.point_group of a one-iteration FLEX solve:
the group is found from the hoppings and the grid, not from the solution).
The documentation site includes OUT.md, so the tables cannot drift from the
code. Exit status 1 with one line on stderr when something fails.
"""

import sys

import numcore

# (description, keywords of numcore.flex.solve giving the band and the grid)
BANDS = [
    ("square t, t' (`examples/flex/small.toml`)", dict(t=1.0, tp=-0.2, L=12)),
    ("square t, t' on an L1 x L2 grid", dict(t=1.0, tp=-0.2, L=(12, 8))),
    ("triangular t, t3 (`examples/flex/triangular.toml`)",
     dict(lattice="triangular", L=12,
          hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -1.0), (2, 0, 0.15), (0, 2, 0.15), (2, 2, 0.15)])),
    ("anisotropic triangular (`examples/flex/anisotropic_triangular.toml`)",
     dict(lattice="triangular", L=12, hopping=[(1, 0, -1.0), (0, 1, -1.0), (1, 1, -0.6)])),
    ("rectangular (`examples/flex/rectangular.toml`)",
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

PARITY = {"even": "even (singlet)", "odd": "odd (triplet)"}


def representation_cells(rows):
    """'B1g: `d_x2y2`' per representation, in the table's order; a
    two-dimensional representation (E...) lists its pairing name, then its rows."""
    names = {}
    parity = {}
    for irrep, name, p in rows:
        names.setdefault(irrep, []).append(name)
        if parity.setdefault(irrep, p) != p:
            raise RuntimeError("channel_table: %s is listed with both parities" % irrep)
    cells = []
    for irrep, listed in names.items():
        if irrep.startswith("E") and len(listed) > 1:
            text = "`%s` (rows %s)" % (listed[0], ", ".join("`%s`" % n for n in listed[1:]))
        else:
            text = ", ".join("`%s`" % n for n in listed)
        cells.append((parity[irrep], "%s: %s" % (irrep, text)))
    return cells


def group_table():
    table = numcore.eliashberg.channel_table()
    if not table:
        raise RuntimeError("channel_table() is empty")
    lines = ["| group | even (singlet) channels | odd (triplet) channels |", "|---|---|---|"]
    for group, rows in table.items():
        cells = representation_cells(rows)
        unknown = {p for p, _ in cells} - set(PARITY)
        if unknown:
            raise RuntimeError("channel_table: %s has the parity %s" % (group, ", ".join(sorted(unknown))))
        even = "; ".join(c for p, c in cells if p == "even") or "none"
        odd = "; ".join(c for p, c in cells if p == "odd") or "none"
        lines.append("| %s | %s | %s |" % (group, even, odd))
    return lines


def grid_text(L):
    return "%d x %d" % (L, L) if isinstance(L, int) else "%d x %d" % tuple(L)


def band_table():
    lines = ["| band | grid | group |", "|---|---|---|"]
    for description, keywords in BANDS:
        # one iteration: the group comes from the band on the grid, not from the fields
        solution = numcore.flex.solve(T=0.5, U=1.0, n=1.0, max_iterations=1, **keywords)
        lines.append("| %s | %s | %s |" % (description, grid_text(keywords["L"]), solution.point_group))
    return lines


def main(argv):
    if len(argv) != 2:
        print("usage: gen_channels.py OUT.md", file=sys.stderr)
        return 2
    try:
        lines = group_table() + ["", "Which group the example bands have on their grids:", ""] + band_table()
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
