#include "numcore/eliashberg/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>

#include "numcore/flex/parallel.hpp"
#include "numcore/flex/matsubara_grid.hpp"

namespace numcore::eliashberg::detail {

using flex::detail::for_each_chunk;
using flex::detail::sum_over_chunks;

namespace {

void check_size(const char* what, std::size_t have, std::size_t want)
{
    if (have != want) {
        throw std::invalid_argument(std::string("eliashberg: solution array ") + what + " holds " +
                                    std::to_string(have) + " values, its grid needs " + std::to_string(want));
    }
}

// e(r) = [f(r + x) - f(r - x)] / 2 on every L1 x L2 slice (site x * L2 + y),
// f odd in x: f(0, y) = 0, f(1, y) = e(0, y), f(x + 1, y) = 2 e(x, y) +
// f(x - 1, y) up to x = L1/2, and f(L1 - x, y) = -f(x, y) (so f(L1/2, y) = 0
// on an even lattice).
void undo_sine_weight(int side1, int side2, std::span<double> field)
{
    const std::size_t L1 = std::size_t(side1);
    const std::size_t L2 = std::size_t(side2);
    const std::size_t sites = L1 * L2;
    std::vector<double> e(sites);
    for (std::size_t offset = 0; offset < field.size(); offset += sites) {
        double* f = field.data() + offset;
        std::copy(f, f + sites, e.begin());
        for (std::size_t y = 0; y < L2; ++y) {
            f[y] = 0.0;
            if (L1 > 1) {
                f[L2 + y] = e[y];
            }
            for (std::size_t x = 1; x + 1 <= L1 / 2; ++x) {
                f[(x + 1) * L2 + y] = 2.0 * e[x * L2 + y] + f[(x - 1) * L2 + y];
            }
            if (L1 % 2 == 0) {
                f[(L1 / 2) * L2 + y] = 0.0;
            }
            for (std::size_t x = 1; x < (L1 + 1) / 2; ++x) {
                f[(L1 - x) * L2 + y] = -f[x * L2 + y];
            }
        }
    }
}

// f real and odd, f(-r) = -f(r), on every L1 x L2 slice (site x * L2 + y),
// from e1(r) = [f(r + x) - f(r - x)] / 2 and e2(r) = [f(r + y) - f(r - y)] / 2:
// the line x = 0 from f(0, 0) = 0 and e2 along y; f(1, 0) = e1(0, 0),
// f(1, 1) = e1(0, 1) + e2(1, 0) (f(-1, +-1) = -f(1, -+1)), the line x = 1 by
// e2; then every line by e1 along x. No division: exact but for the rounding
// of the additions.
void undo_two_sine_weights(int side1, int side2, std::span<double> field, std::span<const double> e2_field)
{
    const std::size_t L1 = std::size_t(side1);
    const std::size_t L2 = std::size_t(side2);
    const std::size_t sites = L1 * L2;
    std::vector<double> e1(sites);
    for (std::size_t offset = 0; offset < field.size(); offset += sites) {
        double* f = field.data() + offset;
        const double* e2 = e2_field.data() + offset;
        std::copy(f, f + sites, e1.begin());
        f[0] = 0.0;
        if (L1 == 1 || L2 == 1) {
            continue;
        }
        f[1] = e2[0];
        for (std::size_t y = 1; y + 1 < L2; ++y) {
            f[y + 1] = 2.0 * e2[y] + f[y - 1];
        }
        f[L2] = e1[0];
        f[L2 + 1] = e1[1] + e2[L2];
        for (std::size_t y = 1; y + 1 < L2; ++y) {
            f[L2 + y + 1] = 2.0 * e2[L2 + y] + f[L2 + y - 1];
        }
        for (std::size_t x = 1; x + 1 < L1; ++x) {
            for (std::size_t y = 0; y < L2; ++y) {
                f[(x + 1) * L2 + y] = 2.0 * e1[x * L2 + y] + f[(x - 1) * L2 + y];
            }
        }
    }
}

// d(r) = [p(r + a) - p(r - a)] / 2 on every L1 x L2 slice, a the unit step
// along the first (a1) or second (a2) lattice direction.
void central_difference(int side1, int side2, bool along_first, std::span<const double> p, std::span<double> d)
{
    const std::size_t L1 = std::size_t(side1);
    const std::size_t L2 = std::size_t(side2);
    const std::size_t sites = L1 * L2;
    for (std::size_t offset = 0; offset < p.size(); offset += sites) {
        const double* in = p.data() + offset;
        double* o = d.data() + offset;
        for (std::size_t x = 0; x < L1; ++x) {
            for (std::size_t y = 0; y < L2; ++y) {
                const std::size_t up = along_first ? ((x + 1) % L1) * L2 + y : x * L2 + (y + 1) % L2;
                const std::size_t down = along_first ? ((x + L1 - 1) % L1) * L2 + y : x * L2 + (y + L2 - 1) % L2;
                o[x * L2 + y] = 0.5 * (in[up] - in[down]);
            }
        }
    }
}

// The triplet kernel's last step, out = Im FT[P] with P(r, tau) = F~ V real
// and odd in space, for a representation whose frequency transform takes
// even fields only. The central difference Q_a of P is even and
// Q_a(k) = i sin(k_a) P(k), so out = -Re Q_a(k) / sin(k_a), with a the
// direction of the larger |sin k_a| (only x for the square's p_x row, odd in
// x). Where both sines vanish k = -k on the lattice and P(k), odd, is 0.
void odd_product_to_frequency(const PairingKernel& kernel, std::span<double> p_rt, std::span<double> out,
                              KernelScratch& scratch)
{
    const flex::Representation& rep = *kernel.rep;
    const flex::FieldShape shape = rep.shape();
    const std::size_t L1 = std::size_t(kernel.side1);
    const std::size_t L2 = std::size_t(kernel.side2);
    const std::size_t sites = shape.sites;
    const bool both = kernel.odd_any_symmetry;
    std::vector<double>& q_rt = scratch.f_rt2;
    q_rt.resize(p_rt.size());
    central_difference(kernel.side1, kernel.side2, true, p_rt, q_rt);
    std::vector<Complex>& q1 = scratch.f_kw;
    q1.resize(shape.fermion_values());
    rep.fermion_to_frequency(q_rt, q1);
    std::vector<Complex>& q2 = scratch.q_kw;
    if (both) {
        central_difference(kernel.side1, kernel.side2, false, p_rt, q_rt);
        q2.resize(shape.fermion_values());
        rep.fermion_to_frequency(q_rt, q2);
    }
    // Per site: which difference to divide, and by what (0: the value is 0).
    std::vector<double> divisor(sites, 0.0);
    std::vector<char> second(sites, 0);
    for (std::size_t s = 0; s < sites; ++s) {
        const std::size_t i1 = s / L2;
        const std::size_t i2 = s % L2;
        const bool zero1 = i1 == 0 || 2 * i1 == L1;
        const bool zero2 = i2 == 0 || 2 * i2 == L2;
        const double s1 = zero1 ? 0.0 : std::sin(2.0 * std::numbers::pi * double(i1) / double(L1));
        const double s2 = zero2 ? 0.0 : std::sin(2.0 * std::numbers::pi * double(i2) / double(L2));
        if (both && std::fabs(s2) > std::fabs(s1)) {
            divisor[s] = s2;
            second[s] = 1;
        } else {
            divisor[s] = s1;
        }
    }
    flex::detail::for_each_chunk(kernel.threads, out.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t s = i % sites;
            const double d = divisor[s];
            out[i] = d == 0.0 ? 0.0 : -(second[s] ? q2[i].re : q1[i].re) / d;
        }
    });
}

} // namespace

PairingKernel make_pairing_kernel(const flex::Solution& solution, bool singlet, bool triplet, int threads)
{
    PairingKernel kernel;
    kernel.rep = solution.representation ? solution.representation->with_threads(threads)
                                         : flex::uniform_matsubara(solution.grid, threads);
    const flex::Representation& rep = *kernel.rep;
    const flex::FieldShape shape = rep.shape();
    check_size("g", solution.g.size(), shape.fermion_values());
    check_size("chi0", solution.chi0.size(), shape.boson_values());
    check_size("chi_s", solution.chi_s.size(), shape.boson_values());
    check_size("chi_c", solution.chi_c.size(), shape.boson_values());
    check_size("band", solution.band.eps.size(), shape.sites);
    check_size("band grid", std::size_t(solution.band.lattice.side1) * std::size_t(solution.band.lattice.side2),
               shape.sites);

    const std::size_t values = shape.fermion_values();
    kernel.side1 = solution.band.lattice.side1;
    kernel.side2 = solution.band.lattice.side2;
    kernel.U = solution.parameters.U;
    kernel.threads = threads;
    kernel.odd_any_symmetry = solution.band.group != flex::PointGroup::C4v;
    kernel.abs_g.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        const Complex g = solution.g[i];
        kernel.abs_g[i] = std::hypot(g.re, g.im);
    }

    if (!singlet && !triplet) {
        return kernel;
    }
    // chi0(r, tau) in time, from G with its bare part's image exact; the band
    // and the Hartree convention are the solution's (numcore/flex/band.hpp).
    const std::vector<double>& band = solution.band.eps;
    std::vector<double> xi(band.size());
    for (std::size_t s = 0; s < band.size(); ++s) {
        xi[s] = band[s] - solution.mu;
    }
    std::vector<double> chi0_rt(shape.time_values());
    {
        std::vector<double> g_rt(shape.time_values());
        rep.propagator_to_time(xi, solution.g, g_rt);
        rep.bubble_in_time(g_rt, chi0_rt);
    }
    const double U2 = kernel.U * kernel.U;
    auto build = [&](double spin, double charge, double slow, std::vector<double>& v_rt) {
        // [V - slow U^2 chi0](q, i nu) falls like 1/nu^4: the bosonic transform suffices.
        std::vector<double> rest(shape.boson_values());
        for (std::size_t i = 0; i < rest.size(); ++i) {
            rest[i] = spin * U2 * solution.chi_s[i] + charge * U2 * solution.chi_c[i] - slow * U2 * solution.chi0[i];
        }
        v_rt.resize(shape.time_values());
        rep.boson_to_time(rest, v_rt);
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
    const flex::Representation& rep = *kernel.rep;
    const flex::FieldShape shape = rep.shape();
    const std::vector<double>& v_rt = singlet ? kernel.v_singlet_rt : kernel.v_triplet_rt;
    const std::size_t values = shape.fermion_values();
    const std::size_t sites = shape.sites;
    if (delta.size() != values || out.size() != values || v_rt.size() != shape.time_values()) {
        throw std::invalid_argument("eliashberg: kernel applied to " + std::to_string(delta.size()) +
                                    " values on a grid of " + std::to_string(values) +
                                    (v_rt.empty() ? " (interaction not built)" : ""));
    }

    // F = |G|^2 Delta.
    const int threads = kernel.threads;
    scratch.f.resize(values);
    std::vector<double>& f = scratch.f;
    for_each_chunk(threads, values, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            f[i] = kernel.abs_g[i] * kernel.abs_g[i] * delta[i];
        }
    });
    // Even momentum: F itself. Odd momentum (the p_x row, odd in kx): F(r, tau)
    // is imaginary, and the time transform expects a field even under k -> -k,
    // so E = sin(kx) F goes through it instead; E(r) = [F~(r + x) - F~(r - x)] / 2
    // with F~ = -i F real and odd in x, which the recursion below undoes.
    std::vector<double>& weight = scratch.weight;
    weight.assign(sites, 1.0);
    if (!singlet) {
        for (std::size_t s = 0; s < sites; ++s) {
            weight[s] = std::sin(2.0 * std::numbers::pi * double(s / std::size_t(kernel.side2)) / double(kernel.side1));
        }
    }
    scratch.f_rt.resize(shape.time_values());
    std::vector<double>& f_rt = scratch.f_rt;
    rep.even_fermion_to_time(f, weight, f_rt, scratch.f_kw);
    if (!singlet && kernel.odd_any_symmetry) {
        for (std::size_t s = 0; s < sites; ++s) {
            weight[s] = std::sin(2.0 * std::numbers::pi * double(s % std::size_t(kernel.side2)) / double(kernel.side2));
        }
        scratch.f_rt2.resize(shape.time_values());
        rep.even_fermion_to_time(f, weight, scratch.f_rt2, scratch.f_kw);
        undo_two_sine_weights(kernel.side1, kernel.side2, f_rt, scratch.f_rt2);
    } else if (!singlet) {
        undo_sine_weight(kernel.side1, kernel.side2, f_rt);
    }
    const double local = rep.at_zero_time(f_rt, 0);

    for_each_chunk(threads, f_rt.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            f_rt[i] *= v_rt[i];
        }
    });
    std::vector<Complex>& p_kw = scratch.f_kw; // F(k, i w) is spent: its array takes the product
    p_kw.resize(values);
    if (!singlet && !rep.transforms_odd_fields()) {
        odd_product_to_frequency(kernel, f_rt, out, scratch);
        return;
    }
    rep.fermion_to_frequency(f_rt, p_kw);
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
