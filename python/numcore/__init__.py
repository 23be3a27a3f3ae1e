"""numcore: the fluctuation-exchange (FLEX) approximation of the Hubbard model, from Python::

    import numcore
    sol = numcore.flex.solve(L=32, T=0.05, U=4.0, n=0.85, N=512)
    pairing = numcore.eliashberg.solve(sol, channels=["d_x2y2"])
    print(sol.mu, pairing["d_x2y2"].eigenvalue)

Submodules:

- numcore.flex: solve(), warm_start(), Solution, State: the self-consistent solver;
- numcore.eliashberg: solve(), find_tc(): pairing eigenvalues and gap functions;
- numcore.results: read(): a results file of the ``flex`` program as the same objects.

Arrays are numpy views of the C++ results (no copy), read-only, with axis
order [frequency, ix, iy]; see help(numcore.flex.Solution).
"""

import os as _os

# OpenMP's idle threads spin between parallel loops unless told otherwise,
# and on a shared machine that takes the cores the working threads need. The
# runtime reads the policy once, when the extension below loads it: passive
# waiting is chosen here unless the environment already chose (the flex
# program does the same).
_os.environ.setdefault("OMP_WAIT_POLICY", "passive")

from . import _numcore  # noqa: E402,F401
from . import flex, eliashberg, results  # noqa: E402,F401

__all__ = ["flex", "eliashberg", "results"]
