"""Fields of a flex results file stored on the DLR, at any Matsubara frequency or time.

The one evaluation of DLR fields for the tools that read files with plain
numpy and h5py (the pictures, tools/plot_flex.py); the compiled module
evaluates a Solution the same way (numcore.flex.Solution.at_matsubara,
at_time), and the two agree to rounding (tests/python/test_fields.py).

A temperature group /T_... written with [grid] basis = "dlr" holds a group
`basis` (attributes beta, Lambda, eps, omega_max; datasets omega[l],
fermion_n[i], boson_m[j], tau[k]) and its fields at the nodes: G, sigma and
the gaps at the fermionic nodes w_i = (2 n_i + 1) pi T, chi_s, chi_c, chi0 at
the bosonic nodes nu_j = 2 m_j pi T, each nodes x L1 x L2. With beta = 1
units (x = beta * frequency, s = tau / beta), the kernels

    K_F(x, omega) = 1 / (omega - i x),
    K_B(m, omega) = tanh(omega/2) / (omega - 2 pi i m)   (1/2 at m = 0, omega = 0),
    K(s, omega)   = exp(-s omega) / (1 + exp(-omega))        for omega >= 0,
                  = exp((1 - s) omega) / (1 + exp(omega))    for omega < 0

(the two forms of K are equal; each is evaluated only where its exponents
are <= 0, so nothing overflows). A field f at the nodes is
f(node_i) = sum_l c_l K(node_i, omega_l) with real coefficients c, and
beta f(tau) = sum_l c_l K(tau/beta, omega_l). The coefficient system is
ill-conditioned, the values are not: every evaluation here is a row y with
K(nodes)^T y = K(out), applied to the values, value = sum_i y_i f(node_i)
(the real part for real fields).

    import h5py, dlr_eval
    g = h5py.File("flex.h5")["T_0.03"]
    sigma0 = dlr_eval.fermion_at(g, "sigma", 0)          # Sigma(k, i pi T), L1 x L2
    chi_s0 = dlr_eval.boson_at(g, "chi_s", 0)            # chi_s(q, 0)
    g_half = dlr_eval.fermion_at_time(g, "G", 0.5 / T)   # G(k, beta/2)

Indices n, m and times tau may be numbers or arrays; the result has shape
shape(n) + (L1, L2). Needs numpy.
"""

import numpy as np


def _basis(group):
    b = group["basis"]
    return (np.asarray(b["omega"][()], dtype=float), np.asarray(b["fermion_n"][()]).astype(np.int64),
            np.asarray(b["boson_m"][()]).astype(np.int64), float(b.attrs["beta"]))


def fermion_kernel(x, omega):
    """K_F(x, omega) = 1 / (omega - i x): rows x, columns omega."""
    x = np.asarray(x, dtype=float).reshape(-1)
    return 1.0 / (np.asarray(omega, dtype=float)[None, :] - 1j * x[:, None])


def boson_kernel(m, omega):
    """K_B(m, omega) = tanh(omega/2) / (omega - 2 pi i m), 1/2 at m = 0, omega = 0."""
    m = np.asarray(m, dtype=float).reshape(-1)[:, None]
    omega = np.asarray(omega, dtype=float)[None, :]
    k = np.empty(np.broadcast(m, omega).shape, dtype=complex)
    pole = (m == 0) & (omega == 0.0)
    regular = ~pole
    num = np.broadcast_to(np.tanh(0.5 * omega), k.shape)[regular]
    den = np.broadcast_to(omega - 2j * np.pi * m, k.shape)[regular]
    k[regular] = num / den
    k[pole] = 0.5
    return k


def time_kernel(s, omega):
    """K(s, omega) = exp(-s omega) / (1 + exp(-omega)), 0 <= s <= 1, in its
    stable form for either sign of omega: rows s, columns omega."""
    s = np.asarray(s, dtype=float).reshape(-1)[:, None]
    omega = np.asarray(omega, dtype=float)[None, :]
    s, omega = np.broadcast_arrays(s, omega)
    k = np.empty(s.shape)
    up = omega >= 0.0
    w = omega[up]
    k[up] = np.exp(-s[up] * w) / (1.0 + np.exp(-w))
    w = omega[~up]
    k[~up] = np.exp((1.0 - s[~up]) * w) / (1.0 + np.exp(w))
    return k


def _rows(k_nodes, k_out):
    # y with K(nodes)^T y = K(out): one column per output point
    return np.linalg.solve(k_nodes.T, k_out.T)


def _apply(y, values, shape):
    out = np.tensordot(y.T, values, axes=1)
    return out.reshape(tuple(shape) + values.shape[1:])


def _integers(name, n):
    a = np.asarray(n)
    if a.dtype.kind not in "iu":
        raise TypeError("%s must be integers, got %r" % (name, n))
    return a


def _times(tau, beta):
    t = np.asarray(tau, dtype=float)
    if np.any(~((t >= 0.0) & (t <= beta))):
        raise ValueError("tau outside [0, beta = %r]" % (beta,))
    return t


def fermion_at(group, name, n):
    """Field `name` (G, sigma, eliashberg/gap_...) at fermionic Matsubara index n (any integers).

    Complex for complex fields; the real part for real ones (the gaps, real and even in w)."""
    omega, fn, _, _ = _basis(group)
    n = _integers("n", n)
    values = group[name][()]
    y = _rows(fermion_kernel((2 * fn + 1) * np.pi, omega), fermion_kernel((2 * n + 1) * np.pi, omega))
    out = _apply(y, values, n.shape)
    return out.real if values.dtype.kind == "f" else out


def boson_at(group, name, m):
    """Field `name` (chi_s, chi_c, chi0) at bosonic Matsubara index m (any integers), real."""
    omega, _, bm, _ = _basis(group)
    m = _integers("m", m)
    values = group[name][()]
    y = _rows(boson_kernel(bm, omega), boson_kernel(m, omega))
    return _apply(y, values, m.shape).real


def fermion_at_time(group, name, tau):
    """Fermionic field `name` at imaginary time 0 <= tau <= beta, per momentum (real)."""
    omega, fn, _, beta = _basis(group)
    t = _times(tau, beta)
    values = group[name][()]
    y = _rows(fermion_kernel((2 * fn + 1) * np.pi, omega), time_kernel(t / beta, omega))
    return _apply(y, values, t.shape).real / beta


def boson_at_time(group, name, tau):
    """Bosonic field `name` at imaginary time 0 <= tau <= beta, per momentum (real)."""
    omega, _, bm, beta = _basis(group)
    t = _times(tau, beta)
    values = group[name][()]
    y = _rows(boson_kernel(bm, omega), time_kernel(t / beta, omega))
    return _apply(y, values, t.shape).real / beta
