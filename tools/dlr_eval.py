"""Fields of a flex results file stored on the DLR, at any Matsubara frequency.

A temperature group /T_... written with [grid] basis = "dlr" holds a group
`basis` (Lambda, eps, omega_max, beta; omega[l], tau[k], fermion_n[i],
boson_m[j]) and its fields at the nodes: G, sigma at the fermionic nodes
w_i = (2 n_i + 1) pi T, chi_s, chi_c, chi0 at the bosonic nodes
nu_j = 2 m_j pi T, each nodes x L1 x L2. With x = beta * frequency, the kernels

    K_F(x, omega) = 1 / (omega - i x),   K_B(m, omega) = tanh(omega/2) / (omega - 2 pi i m)
                                         (= tanh(omega/2) / omega at m = 0),

a field f at the nodes is f(node_i) = sum_l c_l K(node_i, omega_l) with real
coefficients c; so at any other frequency

    f(i w) = sum_l c_l K(beta w, omega_l),  c = Re solve(K(nodes, omega), f(nodes)),

computed here as sum_i y_i f(node_i) with K(nodes)^T y = K(beta w) (the
coefficient system is ill-conditioned, the values are not). Needs numpy.

    import h5py, dlr_eval
    g = h5py.File("flex.h5")["T_0.03"]
    sigma0 = dlr_eval.fermion_at(g, "sigma", 0)   # Sigma(k, i pi T), L1 x L2
    chi_s0 = dlr_eval.boson_at(g, "chi_s", 0)     # chi_s(q, 0)
"""

import numpy as np


def _basis(group):
    b = group["basis"]
    return (np.asarray(b["omega"][()], dtype=float), np.asarray(b["fermion_n"][()]).astype(np.int64),
            np.asarray(b["boson_m"][()]).astype(np.int64), float(b.attrs["beta"]))


def _fermion_kernel(x, omega):
    return 1.0 / (omega[None, :] - 1j * np.asarray(x, dtype=float)[:, None])


def _boson_kernel(m, omega):
    m = np.asarray(m, dtype=float)[:, None]
    t = np.tanh(0.5 * omega)[None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        k = t / (omega[None, :] - 2j * np.pi * m)
    k = np.where((m == 0) & (omega[None, :] == 0.0), 0.5, k)
    return k


def _rows(k_nodes, k_out):
    # y with K(nodes)^T y = K(out): one column per output frequency
    return np.linalg.solve(k_nodes.T, k_out.T)


def fermion_at(group, name, n):
    """Field `name` (G or sigma) at the fermionic Matsubara index n (any integer), L1 x L2."""
    omega, fn, _, _ = _basis(group)
    values = group[name][()]
    y = _rows(_fermion_kernel((2 * fn + 1) * np.pi, omega), _fermion_kernel([(2 * n + 1) * np.pi], omega))
    return np.tensordot(y[:, 0], values, axes=1)


def boson_at(group, name, m):
    """Field `name` (chi_s, chi_c, chi0) at the bosonic Matsubara index m, L1 x L2 (real)."""
    omega, _, bm, _ = _basis(group)
    values = group[name][()]
    y = _rows(_boson_kernel(bm, omega), _boson_kernel([m], omega))
    return np.tensordot(y[:, 0], values, axes=1).real


def fermion_at_time(group, name, tau):
    """Field `name` at imaginary time 0 < tau < beta, L1 x L2 in momentum (real)."""
    omega, fn, _, beta = _basis(group)
    values = group[name][()] / beta
    c = np.linalg.solve(_fermion_kernel((2 * fn + 1) * np.pi, omega),
                        values.reshape(values.shape[0], -1)).real
    s = tau / beta
    # K(s, omega) = exp(-s omega) / (1 + exp(-omega)), without overflow
    k = np.where(omega >= 0, np.exp(-s * omega) / (1.0 + np.exp(-omega)),
                 np.exp((1.0 - s) * omega) / (1.0 + np.exp(omega)))
    return (k @ c).reshape(values.shape[1:])
