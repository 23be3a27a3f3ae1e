#pragma once
// The pairing problem of the bare propagator by direct sums in long double,
// sharing no code with the FFT route: the band, G0, the Lindhard bubble at any
// bosonic frequency, the RPA interactions, and the kernel as a dense matrix.
//
// Conventions as in the library: eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky,
// xi = eps - mu, chi0(q, i nu) = (1/N_k) sum_k [f(xi_{k+q}) - f(xi_k)] / (i nu + xi_k - xi_{k+q}).

#include <cmath>
#include <complex>
#include <vector>

#include "numcore/flex/solver.hpp"

namespace dense_oracle {

using Real = long double;
constexpr Real pi = 3.141592653589793238462643383279502884L;

struct Problem {
    int side;
    Real temperature;
    Real t;
    Real tp;
    Real mu;
    Real U;

    Real beta() const { return 1.0L / temperature; }
    int sites() const { return side * side; }
    Real k(int i) const { return 2.0L * pi * Real(i) / Real(side); }
    Real xi(int s) const
    {
        const Real cx = std::cos(k(s / side));
        const Real cy = std::cos(k(s % side));
        return -2.0L * t * (cx + cy) - 4.0L * tp * cx * cy - mu;
    }
    Real w(long n) const { return Real(2 * n + 1) * pi * temperature; }
    // |G0(k, i w_n)|^2 = 1 / (w^2 + xi^2).
    Real g2(int s, long n) const { return 1.0L / (w(n) * w(n) + xi(s) * xi(s)); }
    Real fermi(Real e) const { return 1.0L / (std::exp(e * beta()) + 1.0L); }
    int add(int a, int b) const
    {
        return ((a / side + b / side) % side) * side + (a % side + b % side) % side;
    }
    int minus(int a, int b) const
    {
        return ((a / side - b / side + side) % side) * side + (a % side - b % side + side) % side;
    }

    Real chi0(int q, long m) const
    {
        const Real nu = 2.0L * pi * Real(m) * temperature;
        Real sum = 0.0L;
        for (int s = 0; s < sites(); ++s) {
            const Real a = xi(s);
            const Real b = xi(add(s, q));
            if (m == 0 && std::fabs(a - b) < 1e-12L) {
                const Real f = fermi(a);
                sum += beta() * f * (1.0L - f); // -f'(xi)
            } else if (m != 0 || a != b) {
                const std::complex<Real> d(a - b, nu);
                sum += std::real((fermi(b) - fermi(a)) / d);
            }
        }
        return sum / Real(sites());
    }
    Real chi_s(Real c) const { return c / (1.0L - U * c); }
    Real chi_c(Real c) const { return c / (1.0L + U * c); }
};

// V(q, i nu_m) for every q and |m| <= largest, singlet (with the contact U) or triplet.
struct Interaction {
    int sites;
    long largest;
    std::vector<Real> v; // [m][q]
    Real at(int q, long m) const { return v[std::size_t(m < 0 ? -m : m) * std::size_t(sites) + std::size_t(q)]; }
};

inline Interaction interaction(const Problem& p, bool singlet, long largest)
{
    Interaction in{p.sites(), largest, std::vector<Real>(std::size_t(largest + 1) * std::size_t(p.sites()))};
    const Real U2 = p.U * p.U;
    for (long m = 0; m <= largest; ++m) {
        for (int q = 0; q < p.sites(); ++q) {
            const Real c = p.chi0(q, m);
            const Real v = singlet ? 1.5L * U2 * p.chi_s(c) - 0.5L * U2 * p.chi_c(c) + p.U
                                   : -0.5L * U2 * p.chi_s(c) - 0.5L * U2 * p.chi_c(c);
            in.v[std::size_t(m) * std::size_t(p.sites()) + std::size_t(q)] = v;
        }
    }
    return in;
}

// A solution record holding G0 and the Lindhard/RPA susceptibilities on the
// library's grid, for the FFT route.
inline numcore::flex::Solution solution(const Problem& p, int frequencies)
{
    numcore::flex::Solution sol;
    sol.parameters.t = double(p.t);
    sol.parameters.tp = double(p.tp);
    sol.parameters.U = double(p.U);
    sol.parameters.temperature = double(p.temperature);
    sol.parameters.side = p.side;
    sol.parameters.frequencies = frequencies;
    sol.parameters.mu = double(p.mu);
    sol.grid = numcore::flex::make_grid(p.side, frequencies, double(p.temperature));
    sol.band = numcore::flex::square_band(sol.grid, sol.parameters.t, sol.parameters.tp);
    sol.mu = double(p.mu);
    sol.converged = true;
    const std::size_t ns = std::size_t(p.sites());
    sol.g.resize(ns * std::size_t(frequencies));
    sol.chi0.resize(ns * std::size_t(frequencies));
    sol.chi_s.resize(ns * std::size_t(frequencies));
    sol.chi_c.resize(ns * std::size_t(frequencies));
    for (int n = 0; n < frequencies; ++n) {
        for (int s = 0; s < p.sites(); ++s) {
            const std::complex<Real> g = 1.0L / std::complex<Real>(-p.xi(s), p.w(n));
            const std::size_t i = std::size_t(n) * ns + std::size_t(s);
            sol.g[i] = {double(g.real()), double(g.imag())};
            const Real c = p.chi0(s, n);
            sol.chi0[i] = double(c);
            sol.chi_s[i] = double(p.chi_s(c));
            sol.chi_c[i] = double(p.chi_c(c));
        }
    }
    return sol;
}

} // namespace dense_oracle
