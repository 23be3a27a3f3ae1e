"""Shared helpers of the Python module's tests.

Environment (set by CTest): PYTHONPATH with the built package, NUMCORE_REFERENCE
(the C++ library's results at the tests' points, tests/python/reference.cpp),
NUMCORE_FLEX (the flex program).
"""

import os
import subprocess

import numpy as np
import pytest

# The points reference.cpp solves, as module keywords.
DENSITY = dict(L=8, N=64, T=0.1, U=3.0, tp=-0.15, n=0.9, threads=2)
WARM = dict(L=8, N=96, T=0.07, U=3.0, tp=-0.15, n=0.9, threads=2)
FIXED_MU = dict(L=8, N=64, T=0.1, U=2.0, tp=-0.15, mu=-0.3, mixing="linear", mixing_weight=0.4, threads=1,
                tolerance=1e-9)


def fnv(data):
    """FNV-1a 64 of a bytes object, as reference.cpp computes it."""
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def array_hash(a):
    return fnv(np.ascontiguousarray(a).tobytes())


def history_hash(history):
    out = bytearray()
    for row in history:
        out += np.int32(row["iteration"]).tobytes()
        for name in ("residual", "mu", "density", "stoner", "effective_U"):
            out += np.float64(row[name]).tobytes()
    return fnv(bytes(out))


def solution_lines(tag, s):
    """The lines reference.cpp prints for a solution, computed from the module's."""
    return {
        tag + ".mu": float.hex(s.mu), tag + ".density": float.hex(s.density), tag + ".stoner": float.hex(s.stoner),
        tag + ".chi_s_max": float.hex(s.chi_s_max), tag + ".iterations": str(s.iterations),
        tag + ".g": array_hash(s.g), tag + ".sigma": array_hash(s.sigma), tag + ".chi0": array_hash(s.chi0),
        tag + ".chi_s": array_hash(s.chi_s), tag + ".chi_c": array_hash(s.chi_c),
        tag + ".history": history_hash(s.history),
    }


@pytest.fixture(scope="session")
def reference():
    """name -> value as printed by the C++ reference program (hex floats normalised by float.hex)."""
    out = subprocess.run([os.environ["NUMCORE_REFERENCE"]], capture_output=True, text=True, check=True, timeout=300)
    lines = {}
    for line in out.stdout.splitlines():
        name, value = line.split()
        if value.startswith(("0x", "-0x")) and "p" in value:
            value = float.hex(float.fromhex(value))
        lines[name] = value
    return lines


@pytest.fixture(scope="session")
def density_solution():
    import numcore
    return numcore.flex.solve(**DENSITY)
