"""The shared table of bad values (tests/validation/refusals.txt) through
numcore.flex.solve: each case raises the exception the table names, whose
message starts with the keyword and carries the same reason the flex program
gives (tests/validation/refusal_table_test.cpp reads the same table). Beside
it: memory_bytes refuses sizes instead of wrapping, and the renamed keyword
hoppings still works with a DeprecationWarning."""
import ast
import os
import warnings

import pytest

import numcore

TABLE = os.path.join(os.path.dirname(__file__), "..", "validation", "refusals.txt")
BASE = dict(L=8, T=0.1, U=2.0, n=0.9)


def _rows():
    rows = []
    with open(TABLE) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, _, keywords, _, keyword, error, reason = line.split(" | ", 6)
            args = dict(BASE)
            for item in keywords.split(";"):
                key, value = item.split("=", 1)
                value = ast.literal_eval(value.replace("2**31", str(2 ** 31)))
                if value is None:
                    args.pop(key)
                else:
                    args[key] = value
            rows.append(pytest.param(args, keyword, error, reason, id=name))
    assert len(rows) >= 20, TABLE
    return rows


@pytest.mark.parametrize("args, keyword, error, reason", _rows())
def test_solve_refuses_every_row_with_the_shared_reason(args, keyword, error, reason):
    with pytest.raises({"ValueError": ValueError, "MemoryError": MemoryError}[error]) as caught:
        numcore.flex.solve(**args)
    message = str(caught.value)
    assert "\n" not in message
    if keyword != "-":
        assert message.startswith(keyword + ": "), message
    assert reason in message, message


@pytest.mark.parametrize("L, N, name", [
    (10 ** 9, 10 ** 9, "L"), (0, 0, "L"), (8, 0, "N"), ((8, 0), 16, "L"), (2 ** 31, 16, "L"),
    (8, 2 ** 63 - 1, "N"), (8, 2 ** 64, "N"), (-8, 16, "L"),
])
def test_memory_bytes_refuses_sizes_instead_of_wrapping(L, N, name):
    with pytest.raises(ValueError, match=r"^%s: " % name):
        numcore.flex.memory_bytes(L=L, N=N)


def test_memory_bytes_counts_the_largest_sizes_without_wrapping():
    # the solver's fields at L = 1024, N = 16384 with Anderson depth 5, counted here by hand
    v = 1024 * 1024 * 16384
    loop = (2 + 2 * 5) * v * 16 + 2 * (1024 * 1024 * (2 * 16384 + 1)) * 8 + v * 8
    assert numcore.flex.memory_bytes(L=1024, N=16384) == loop


def test_old_keyword_hoppings_still_solves_with_a_deprecation_warning():
    args = dict(L=8, T=0.2, U=2.0, n=0.9, lattice="square", tolerance=1e-10, threads=1)
    rows = [(1, 0, -1.0), (0, 1, -1.0)]
    with pytest.warns(DeprecationWarning, match=r"hoppings is now hopping"):
        old = numcore.flex.solve(hoppings=rows, **args)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        new = numcore.flex.solve(hopping=rows, **args)
    assert old.converged and new.converged
    assert old.mu == new.mu and (old.sigma == new.sigma).all()
    with pytest.raises(ValueError, match=r"^hopping: give either hopping or its old name hoppings"), \
            pytest.warns(DeprecationWarning):
        numcore.flex.solve(hopping=rows, hoppings=rows, **args)


@pytest.mark.parametrize("keywords, message", [
    (dict(N=32, basis="dlr"), r"^N belongs to basis='matsubara'; the DLR chooses its own nodes \(eps, omega_max\)$"),
    (dict(beta=5.0), r"^T, beta: give either the temperature T or beta = 1/T, not both$"),
    (dict(N=32, eps=1e-8), r"^eps belongs to basis='dlr'"),
])
def test_keywords_that_do_not_go_together(keywords, message):
    with pytest.raises(ValueError, match=message):
        numcore.flex.solve(**dict(BASE, **keywords))


def test_beta_and_t_give_the_same_solution_and_the_basis_follows_n():
    a = numcore.flex.solve(L=8, T=0.25, U=2.0, n=0.9, threads=1)
    b = numcore.flex.solve(L=8, beta=4.0, U=2.0, n=0.9, threads=1)
    assert a.mu == b.mu and (a.sigma == b.sigma).all()
    assert a.basis is not None and "omega" in a.basis            # the DLR by default
    u = numcore.flex.solve(L=8, T=0.25, U=2.0, n=0.9, N=32, threads=1)
    assert u.g.shape == (32, 8, 8)                               # N given: the uniform grid
