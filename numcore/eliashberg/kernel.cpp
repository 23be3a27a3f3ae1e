#include "numcore/eliashberg/kernel.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>

#include "numcore/flex/imaginary_time.hpp"

namespace numcore::eliashberg::detail {

namespace {

double fermion_frequency(const flex::Grid& grid, int n)
{
    return double(2 * n + 1) * std::numbers::pi / grid.beta;
}

// sum_{n >= N} 1/(2n + 1)^2 = psi'(N + 1/2) / 4: the trigamma function by its
// recurrence up to x >= 16 and the asymptotic series there (error < 1e-17).
double odd_square_tail(int frequencies)
{
    double x = double(frequencies) + 0.5;
    double sum = 0.0;
    while (x < 16.0) {
        sum += 1.0 / (x * x);
        x += 1.0;
    }
    const double y = 1.0 / (x * x);
    const double series = 1.0 / x + y / 2.0 + y / x * (1.0 / 6.0 - y * (1.0 / 30.0 - y * (1.0 / 42.0 - y / 30.0)));
    return 0.25 * (sum + series);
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
    const int N = grid.frequencies;
    kernel.local_weight.assign(std::size_t(N), 1.0);
    const double w_last = fermion_frequency(grid, N - 1);
    const double beyond = grid.beta * grid.beta / (std::numbers::pi * std::numbers::pi) * odd_square_tail(N);
    kernel.local_weight[std::size_t(N - 1)] = 1.0 + w_last * w_last * beyond;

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
    std::vector<double> f(values);
    for (std::size_t i = 0; i < values; ++i) {
        f[i] = kernel.abs_g[i] * kernel.abs_g[i] * delta[i];
    }
    const double w_last = fermion_frequency(grid, N - 1);
    std::vector<double> tail(sites);
    for (std::size_t s = 0; s < sites; ++s) {
        tail[s] = w_last * w_last * f[std::size_t(N - 1) * sites + s];
    }
    // Real F for even momentum; -i F for odd momentum, whose F(r, tau) is imaginary.
    std::vector<Complex> f_kw(values);
    for (int n = 0; n < N; ++n) {
        const double w = fermion_frequency(grid, n);
        for (std::size_t s = 0; s < sites; ++s) {
            const std::size_t i = std::size_t(n) * sites + s;
            const double rest = f[i] - tail[s] / (w * w);
            f_kw[i] = singlet ? Complex{rest, 0.0} : Complex{0.0, -rest};
        }
    }
    std::vector<double> f_rt(flex::time_values(grid));
    flex::fermion_frequency_to_time(grid, f_kw, f_rt, kernel.threads);
    f_kw = {};
    // T sum_n exp(-i w_n tau) / w_n^2 = beta/4 - tau/2 on 0 <= tau <= beta.
    const std::vector<Complex> tail_r = lattice_to_real_space(grid.side, tail);
    for (int l = 0; l <= 2 * N; ++l) {
        const double image = grid.beta * double(N - l) / double(4 * N);
        for (std::size_t s = 0; s < sites; ++s) {
            const double a = singlet ? tail_r[s].re : tail_r[s].im;
            f_rt[std::size_t(l) * sites + s] += a * image;
        }
    }
    const double local = f_rt[0];

    for (std::size_t i = 0; i < f_rt.size(); ++i) {
        f_rt[i] *= v_rt[i];
    }
    std::vector<Complex> p_kw(values);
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
