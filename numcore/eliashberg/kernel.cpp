#include "numcore/eliashberg/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>

#include "numcore/eliashberg/vector_loops.hpp"
#include "numcore/flex/imaginary_time.hpp"

namespace numcore::eliashberg::detail {

namespace {

double fermion_frequency(const flex::Grid& grid, int n)
{
    return double(2 * n + 1) * std::numbers::pi / grid.beta;
}

void check_size(const char* what, std::size_t have, std::size_t want)
{
    if (have != want) {
        throw std::invalid_argument(std::string("eliashberg: solution array ") + what + " holds " +
                                    std::to_string(have) + " values, its grid needs " + std::to_string(want));
    }
}

// a(r) = (1/N_k) sum_k exp(i k.r) a(k) on the L x L lattice, as two passes of
// one-dimensional sums (L^3 work, fixed order); the table holds exp(2 pi i j / L).
std::vector<Complex> lattice_to_real_space(int side, std::span<const double> a_k)
{
    const std::size_t L = std::size_t(side);
    std::vector<Complex> phase(L);
    for (std::size_t j = 0; j < L; ++j) {
        const double angle = 2.0 * std::numbers::pi * double(j) / double(side);
        phase[j] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<Complex> half(L * L);
    for (std::size_t ix = 0; ix < L; ++ix) {
        for (std::size_t y = 0; y < L; ++y) {
            Complex sum{};
            for (std::size_t iy = 0; iy < L; ++iy) {
                sum += phase[(iy * y) % L] * a_k[ix * L + iy];
            }
            half[ix * L + y] = sum;
        }
    }
    std::vector<Complex> a_r(L * L);
    const double norm = 1.0 / double(L * L);
    for (std::size_t x = 0; x < L; ++x) {
        for (std::size_t y = 0; y < L; ++y) {
            Complex sum{};
            for (std::size_t ix = 0; ix < L; ++ix) {
                sum += phase[(ix * x) % L] * half[ix * L + y];
            }
            a_r[x * L + y] = sum * norm;
        }
    }
    return a_r;
}

// e(r) = [f(r + x) - f(r - x)] / 2 on every slice, f odd in x: f(0, y) = 0,
// f(1, y) = e(0, y), f(x + 1, y) = 2 e(x, y) + f(x - 1, y) up to x = L/2, and
// f(L - x, y) = -f(x, y) (so f(L/2, y) = 0 on an even lattice).
void undo_sine_weight(int side, std::span<double> field)
{
    const std::size_t L = std::size_t(side);
    const std::size_t sites = L * L;
    std::vector<double> e(sites);
    for (std::size_t offset = 0; offset < field.size(); offset += sites) {
        double* f = field.data() + offset;
        std::copy(f, f + sites, e.begin());
        for (std::size_t y = 0; y < L; ++y) {
            f[y] = 0.0;
            if (L > 1) {
                f[L + y] = e[y];
            }
            for (std::size_t x = 1; x + 1 <= L / 2; ++x) {
                f[(x + 1) * L + y] = 2.0 * e[x * L + y] + f[(x - 1) * L + y];
            }
            if (L % 2 == 0) {
                f[(L / 2) * L + y] = 0.0;
            }
            for (std::size_t x = 1; x < (L + 1) / 2; ++x) {
                f[(L - x) * L + y] = -f[x * L + y];
            }
        }
    }
}

} // namespace

PairingKernel make_pairing_kernel(const flex::Solution& solution, bool singlet, bool triplet, int threads)
{
    const flex::Grid& grid = solution.grid;
    const std::size_t values = flex::frequency_values(grid);
    check_size("g", solution.g.size(), values);
    check_size("chi0", solution.chi0.size(), values);
    check_size("chi_s", solution.chi_s.size(), values);
    check_size("chi_c", solution.chi_c.size(), values);

    PairingKernel kernel;
    kernel.grid = grid;
    kernel.U = solution.parameters.U;
    kernel.threads = threads;
    kernel.abs_g.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        const Complex g = solution.g[i];
        kernel.abs_g[i] = std::hypot(g.re, g.im);
    }

    if (!singlet && !triplet) {
        return kernel;
    }
    // chi0(r, tau) on the time grid, from G with its bare part's image exact.
    const std::vector<double> band = flex::band_energies(grid, solution.parameters.t, solution.parameters.tp);
    std::vector<double> xi(band.size());
    for (std::size_t s = 0; s < band.size(); ++s) {
        xi[s] = band[s] - solution.mu;
    }
    std::vector<double> chi0_rt(flex::time_values(grid));
    {
        std::vector<double> g_rt(flex::time_values(grid));
        flex::propagator_to_time(grid, xi, solution.g, g_rt, threads);
        flex::bubble_in_time(grid, g_rt, chi0_rt, threads);
    }
    const double U2 = kernel.U * kernel.U;
    auto build = [&](double spin, double charge, double slow, std::vector<double>& v_rt) {
        // [V - slow U^2 chi0](q, i nu_m) falls like 1/nu^4: the truncated sum suffices.
        std::vector<double> rest(values);
        for (std::size_t i = 0; i < values; ++i) {
            rest[i] = spin * U2 * solution.chi_s[i] + charge * U2 * solution.chi_c[i] - slow * U2 * solution.chi0[i];
        }
        v_rt.resize(flex::time_values(grid));
        flex::boson_frequency_to_time(grid, rest, v_rt, threads);
        for (std::size_t i = 0; i < v_rt.size(); ++i) {
            v_rt[i] += slow * U2 * chi0_rt[i];
        }
    };
    if (singlet) {
        build(1.5, -0.5, 1.0, kernel.v_singlet_rt);
    }
    if (triplet) {
        build(-0.5, -0.5, -1.0, kernel.v_triplet_rt);
    }
    return kernel;
}

void apply_pairing_kernel(const PairingKernel& kernel, bool singlet, std::span<const double> delta,
                          std::span<double> out)
{
    KernelScratch scratch;
    apply_pairing_kernel(kernel, singlet, delta, out, scratch);
}

void apply_pairing_kernel(const PairingKernel& kernel, bool singlet, std::span<const double> delta,
                          std::span<double> out, KernelScratch& scratch)
{
    const flex::Grid& grid = kernel.grid;
    const std::vector<double>& v_rt = singlet ? kernel.v_singlet_rt : kernel.v_triplet_rt;
    const std::size_t values = flex::frequency_values(grid);
    const std::size_t sites = flex::sites(grid);
    const int N = grid.frequencies;
    if (delta.size() != values || out.size() != values || v_rt.size() != flex::time_values(grid)) {
        throw std::invalid_argument("eliashberg: kernel applied to " + std::to_string(delta.size()) +
                                    " values on a grid of " + std::to_string(values) +
                                    (v_rt.empty() ? " (interaction not built)" : ""));
    }

    // F = |G|^2 Delta and its tail coefficient A(k) = w_{N-1}^2 F(k, i w_{N-1}).
    const int threads = kernel.threads;
    scratch.f.resize(values);
    std::vector<double>& f = scratch.f;
    for_each_chunk(threads, values, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            f[i] = kernel.abs_g[i] * kernel.abs_g[i] * delta[i];
        }
    });
    const double w_last = fermion_frequency(grid, N - 1);
    std::vector<double> tail(sites);
    for (std::size_t s = 0; s < sites; ++s) {
        tail[s] = w_last * w_last * f[std::size_t(N - 1) * sites + s];
    }
    // Even momentum: F itself. Odd momentum (the p_x row, odd in kx): F(r, tau)
    // is imaginary, and the time transform expects a field even under k -> -k,
    // so E = sin(kx) F goes through it instead; E(r) = [F~(r + x) - F~(r - x)] / 2
    // with F~ = -i F real and odd in x, which the recursion below undoes.
    std::vector<double> weight(sites, 1.0);
    if (!singlet) {
        for (std::size_t s = 0; s < sites; ++s) {
            weight[s] = std::sin(2.0 * std::numbers::pi * double(s / std::size_t(grid.side)) / double(grid.side));
            tail[s] *= weight[s];
        }
    }
    scratch.f_kw.resize(values);
    std::vector<Complex>& f_kw = scratch.f_kw;
    for_each_chunk(threads, values, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t s = i % sites;
            const double w = fermion_frequency(grid, int(i / sites));
            f_kw[i] = Complex{f[i] * weight[s] - tail[s] / (w * w), 0.0};
        }
    });
    scratch.f_rt.resize(flex::time_values(grid));
    std::vector<double>& f_rt = scratch.f_rt;
    flex::fermion_frequency_to_time(grid, f_kw, f_rt, kernel.threads);
    // T sum_n exp(-i w_n tau) / w_n^2 = beta/4 - tau/2 on 0 <= tau <= beta.
    const std::vector<Complex> tail_r = lattice_to_real_space(grid.side, tail);
    for_each_chunk(threads, f_rt.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double image = grid.beta * double(N - int(i / sites)) / double(4 * N);
            f_rt[i] += tail_r[i % sites].re * image;
        }
    });
    if (!singlet) {
        undo_sine_weight(grid.side, f_rt);
    }
    const double local = f_rt[0];

    for_each_chunk(threads, f_rt.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            f_rt[i] *= v_rt[i];
        }
    });
    std::vector<Complex>& p_kw = scratch.f_kw; // F(k, i w) is spent: its array takes the product
    flex::fermion_time_to_frequency(grid, f_rt, p_kw, kernel.threads);
    if (singlet) {
        const double contact = kernel.U * local;
        for (std::size_t i = 0; i < values; ++i) {
            out[i] = -p_kw[i].re - contact;
        }
    } else {
        for (std::size_t i = 0; i < values; ++i) {
            out[i] = p_kw[i].im;
        }
    }
}

} // namespace numcore::eliashberg::detail
