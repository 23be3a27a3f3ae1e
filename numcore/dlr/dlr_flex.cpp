#include "numcore/dlr/dlr_flex.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "numcore/dlr/node_work.hpp"
#include "numcore/fft/fft.hpp"

namespace numcore::dlr {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;

// Sites per work item of the node-matrix products: each item does every
// node for one run of neighbouring sites.
constexpr std::size_t block_sites = 128;

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void require(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::invalid_argument("dlr flex: " + what);
    }
}

template <class T>
void require_size(std::span<T> s, std::size_t n, const char* what)
{
    require(s.size() == n, std::string(what) + " holds " + std::to_string(s.size()) + " values, " +
                               std::to_string(n) + " are needed");
}

double fermi(double xi, double beta)
{
    if (xi >= 0.0) {
        const double e = std::exp(-beta * xi);
        return e / (1.0 + e);
    }
    return 1.0 / (1.0 + std::exp(beta * xi));
}

cdouble* as_std(Complex* p) { return reinterpret_cast<cdouble*>(p); }

// The distinct values of a per-site array (equal bits), and for each site the
// position of its value among them. The band's point group makes most
// energies repeat (on the square lattice about one value in eight is new), so
// what depends on the energy alone is computed once per value: the same
// operations on the same numbers, hence the same bits at every site.
struct Distinct {
    std::vector<double> value;
    std::vector<int> at;
};

Distinct distinct_values(std::span<const double> x)
{
    // grouped by their bits in an open-addressed table (a sort of the sites
    // cost more than the work it saves, on one thread); the groups come in
    // the order of their first site, which does not matter
    std::size_t capacity = 16;
    while (capacity < 2 * x.size()) {
        capacity *= 2;
    }
    const std::size_t mask = capacity - 1;
    std::vector<int> group(capacity, -1);
    std::vector<std::uint64_t> key;
    Distinct d;
    d.at.resize(x.size());
    for (std::size_t s = 0; s < x.size(); ++s) {
        const std::uint64_t k = std::bit_cast<std::uint64_t>(x[s]);
        // xor-shifts and odd multipliers: every bit of the key moves the slot
        std::uint64_t h = k;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
        h ^= h >> 31;
        std::size_t slot = std::size_t(h) & mask;
        while (group[slot] >= 0 && key[std::size_t(group[slot])] != k) {
            slot = (slot + 1) & mask;
        }
        if (group[slot] < 0) {
            group[slot] = int(d.value.size());
            key.push_back(k);
            d.value.push_back(x[s]);
        }
        d.at[s] = group[slot];
    }
    return d;
}

// body(first_site, count) over blocks of sites.
template <class Body>
void for_site_blocks(const FlexNodes& f, const Body& body)
{
    const std::size_t ns = sites(f);
    const std::ptrdiff_t blocks = std::ptrdiff_t((ns + block_sites - 1) / block_sites);
    detail::for_each_item(
        f.threads, blocks, std::ptrdiff_t(node_values(f)), [] { return 0; },
        [&](int&, std::ptrdiff_t b) {
            const std::size_t first = std::size_t(b) * block_sites;
            body(first, std::min(block_sites, ns - first));
        });
}

// One field's part of a lattice transform: `slices` real slices even in
// space, from `in` into `out` (the same field, or another of its size), and
// into `copy` as well when given.
struct LatticeJob {
    const double* in;
    double* out;
    int slices;
    double* copy = nullptr;
};

// Every slice of the jobs' fields through the lattice transform (sign, then
// scale), two slices of one field per complex FFT, all in one parallel loop
// (each loop wakes the threads, a cost of its own).
void lattice_real(const FlexNodes& f, std::initializer_list<LatticeJob> jobs, int sign, double scale)
{
    const std::size_t ns = sites(f);
    std::vector<LatticeJob> job(jobs);
    std::vector<std::ptrdiff_t> first_item; // of each job, and the end
    std::ptrdiff_t items = 0;
    std::ptrdiff_t values = 0;
    for (const LatticeJob& j : job) {
        first_item.push_back(items);
        items += (j.slices + 1) / 2;
        values += std::ptrdiff_t(j.slices) * std::ptrdiff_t(ns);
    }
    first_item.push_back(items);
    detail::for_each_item(
        f.threads, items, values, [&] { return detail::SlicePlan(f.side, f.side2); },
        [&](detail::SlicePlan& plan, std::ptrdiff_t item) {
            std::size_t k = 0;
            while (item >= first_item[k + 1]) {
                ++k;
            }
            const LatticeJob& j = job[k];
            const std::ptrdiff_t pair_index = item - first_item[k];
            const std::size_t o = std::size_t(2 * pair_index) * ns;
            const bool pair = 2 * pair_index + 1 < j.slices;
            plan.load(j.in + o, pair ? j.in + o + ns : nullptr);
            plan.run(sign);
            for (double* to : {j.out, j.copy}) {
                if (to != nullptr) {
                    plan.store(to + o, pair ? to + o + ns : nullptr, scale);
                }
            }
        });
}

// Slices of a real field even in space made on the fly by fill(k, values)
// (slice k's ns values) and put through the lattice transform (sign,
// unscaled: times 1, the same bits) into `out`, two slices per complex FFT
// as lattice_real() packs them: a product that feeds a transform is never
// stored as a field.
template <class Fill>
void lattice_of(const FlexNodes& f, int slices, int sign, const Fill& fill, double* out)
{
    const std::size_t ns = sites(f);
    struct Scratch {
        detail::SlicePlan plan;
        std::vector<double> values;
    };
    detail::for_each_item(
        f.threads, (slices + 1) / 2, std::ptrdiff_t(slices) * std::ptrdiff_t(ns),
        [&] { return Scratch{detail::SlicePlan(f.side, f.side2), std::vector<double>(2 * ns)}; },
        [&](Scratch& w, std::ptrdiff_t item) {
            const int k = int(2 * item);
            const bool pair = k + 1 < slices;
            double* a = w.values.data();
            double* b = pair ? a + ns : nullptr;
            fill(k, a);
            if (pair) {
                fill(k + 1, b);
            }
            w.plan.load(a, b);
            w.plan.run(sign);
            double* to = out + std::size_t(k) * ns;
            w.plan.store(to, pair ? to + ns : nullptr, 1.0);
        });
}

} // namespace

// The rule, measured with bench/dlr_accuracy.cpp (converged to 1e-12; t = 1,
// t' = 0, W = 8): the spectrum of the bubble, eps(k+q) - eps(k), already
// fills [-W, W] and the self-energy's tails reach beyond it.
//   16 x 16, T = 0.1, U = 2, n = 0.85, eps = 1e-10: mu moves by 4.6e-8 from
//     omega_max = W to 3 W, by under 1e-10 from 1.5 W or 2 W to 3 W;
//   64 x 64, T = 0.03, U = 4, n = 0.85, eps = 1e-10: from 1.5 W to 3 W
//     chi_s max moves by 1.3e-6 (relative); from 2 W to 3 W mu moves by
//     3e-9 and chi_s max by 3.4e-9, the size of the change from eps = 1e-10
//     to 1e-12 (2.4e-9 and 8e-9).
// So omega_max = 2 W; the basis grows only like log(omega_max) (r = 46 at
// 64 x 64, T = 0.03, eps = 1e-10; 50 at 3 W).
// The self-energy reaches past the band by about U/2 (8 x 8, n = 0.5, U = 16:
// mu off by 5e-3 at omega_max = W, 5e-5 at 1.5 W): the default for a model,
// dlr_representation.hpp's default_omega_max(parameters), is max(2 W, W + U/2),
// and the input checks refuse omega_max below W + U/2 (docs/validation.md).
double default_omega_max(double band_width) { return 2.0 * band_width; }

FlexNodes make_flex_nodes(int side, double temperature, double omega_max, double eps, int threads)
{
    require(side >= 2 && side <= 1024 && fft_length_supported(side),
            "side L = " + std::to_string(side) + " is not a length 2^a 3^b 5^c in [2, 1024]");
    return make_flex_nodes(side, side, temperature, omega_max, eps, threads);
}

FlexNodes make_flex_nodes(int side1, int side2, double temperature, double omega_max, double eps, int threads)
{
    require(side1 >= 2 && side1 <= 1024 && fft_length_supported(side1),
            "side L1 = " + std::to_string(side1) + " is not a length 2^a 3^b 5^c in [2, 1024]");
    require(side2 >= 2 && side2 <= 1024 && fft_length_supported(side2),
            "side L2 = " + std::to_string(side2) + " is not a length 2^a 3^b 5^c in [2, 1024]");
    require(std::isfinite(temperature) && temperature > 0.0,
            "temperature T = " + show(temperature) + " is not a positive finite number");
    require(std::isfinite(omega_max) && omega_max > 0.0,
            "omega_max = " + show(omega_max) + " is not a positive finite number");
    FlexNodes f;
    f.side = side1;
    f.side2 = side2;
    f.beta = 1.0 / temperature;
    f.omega_max = omega_max;
    f.threads = threads;
    f.basis = make_basis(f.beta * omega_max, eps);
    const Basis& b = f.basis;
    const int r = b.rank;
    const std::size_t rr = std::size_t(r) * std::size_t(r);
    for (int n : b.fermion_n) {
        f.fermion_frequency.push_back((2.0 * n + 1.0) * pi / f.beta);
    }
    f.time_to_fermion.resize(rr);
    f.fermion_to_time.resize(rr);
    f.time_to_boson.resize(rr);
    f.boson_to_time.resize(rr);
    for (std::size_t i = 0; i < rr; ++i) {
        f.time_to_fermion[i] = b.time_to_fermion[i] * f.beta;
        f.fermion_to_time[i] = b.fermion_to_time[i] / f.beta;
        f.time_to_boson[i] = b.time_to_boson[i].real() * f.beta;
        f.boson_to_time[i] = b.boson_to_time[i].real() / f.beta;
    }
    const std::vector<double> end = time_row_before_end(b, 0.0);
    f.fermion_to_end.assign(std::size_t(r), cdouble(0.0, 0.0));
    for (int i = 0; i < r; ++i) {
        cdouble v = 0.0;
        for (int k = 0; k < r; ++k) {
            v += end[std::size_t(k)] * f.fermion_to_time[std::size_t(k * r + i)];
        }
        f.fermion_to_end[std::size_t(i)] = v;
    }
    return f;
}

namespace {

// What depends on xi alone, once per distinct value: G0 at the nodes, formed
// by the same division as in dyson() (so at Sigma = 0, G - G0 is exactly 0),
// and its exact images K(tau_k, beta xi), K(1 - tau_k, beta xi) with their
// shared denominator 1 + exp(-|beta xi|). Rows are filled node by node
// (fill_row), so that a loop over the nodes can do them beside other work.
struct BareTables {
    Distinct d;
    std::vector<double> denominator;
    std::vector<Complex> g0;
    std::vector<double> at_node;
    std::vector<double> reflected;
};

BareTables bare_tables(const FlexNodes& f, std::span<const double> xi)
{
    BareTables t;
    t.d = distinct_values(xi);
    const std::size_t nu = t.d.value.size();
    const std::size_t r = std::size_t(rank(f));
    t.denominator.resize(nu);
    for (std::size_t u = 0; u < nu; ++u) {
        t.denominator[u] = 1.0 + std::exp(-std::fabs(f.beta * t.d.value[u]));
    }
    t.g0.resize(r * nu);
    t.at_node.resize(r * nu);
    t.reflected.resize(r * nu);
    return t;
}

void fill_row(const FlexNodes& f, BareTables& b, std::size_t k)
{
    const double wn = f.fermion_frequency[k];
    const bool near_start = f.basis.tau[k] <= 0.5;
    // the node's distance to its nearer end, as node_kernel() takes it
    const double t = near_start ? f.basis.tau[k] : f.basis.tau_reflected[k];
    // kernel(t, w) = exp(-t w) or exp((1 - t) w), over the denominator
    const auto numerator = [t](double w) { return w >= 0.0 ? std::exp(-t * w) : std::exp((1.0 - t) * w); };
    const std::size_t nu = b.d.value.size();
    const std::size_t o = k * nu;
    for (std::size_t u = 0; u < nu; ++u) {
        const double x = f.beta * b.d.value[u];
        b.g0[o + u] = 1.0 / Complex{-b.d.value[u], wn};
        b.at_node[o + u] = numerator(near_start ? x : -x) / b.denominator[u];
        b.reflected[o + u] = numerator(near_start ? -x : x) / b.denominator[u];
    }
}

// Dyson's equation at one node, every site.
void dyson_row(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g,
               std::size_t i)
{
    const std::size_t ns = sites(f);
    const double w = f.fermion_frequency[i];
    const std::size_t o = i * ns;
    for (std::size_t s = 0; s < ns; ++s) {
        g[o + s] = 1.0 / Complex{-xi[s] - sigma[o + s].re, w - sigma[o + s].im};
    }
}

// G - G0 at the nodes to the time nodes and their reflections, plus the
// exact images of G0; then the lattice transforms.
void propagator_images(const FlexNodes& f, const BareTables& b, std::span<const Complex> g, std::span<double> g_rt,
                       std::span<double> g_rt_reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    const int r = rank(f);
    const std::size_t nu = b.d.value.size();
    // Block by block of sites, in scratch of the block's size (a field-sized
    // temporary costs its page faults on every call).
    struct Scratch {
        std::vector<cdouble> dg;
        std::vector<double> dg_t;
    };
    const std::ptrdiff_t blocks = std::ptrdiff_t((ns + block_sites - 1) / block_sites);
    detail::for_each_item(
        f.threads, blocks, std::ptrdiff_t(nv),
        [&] {
            return Scratch{std::vector<cdouble>(std::size_t(r) * block_sites),
                           std::vector<double>(std::size_t(r) * block_sites)};
        },
        [&](Scratch& w, std::ptrdiff_t block) {
            const std::size_t first = std::size_t(block) * block_sites;
            const std::size_t count = std::min(block_sites, ns - first);
            const int* at = b.d.at.data() + first;
            for (int i = 0; i < r; ++i) {
                const Complex* gi = g.data() + std::size_t(i) * ns + first;
                const Complex* g0i = b.g0.data() + std::size_t(i) * nu;
                cdouble* di = w.dg.data() + std::size_t(i) * count;
                for (std::size_t s = 0; s < count; ++s) {
                    const Complex v = gi[s] - g0i[at[s]];
                    di[s] = cdouble(v.re, v.im);
                }
            }
            apply_keep_real(r, f.fermion_to_time.data(), w.dg.data(), count, w.dg_t.data(), count, count);
            apply(r, f.basis.time_reflection.data(), w.dg_t.data(), count, g_rt_reflected.data() + first, ns, count);
            for (int k = 0; k < r; ++k) {
                const std::size_t o = std::size_t(k) * ns + first;
                const double* dt = w.dg_t.data() + std::size_t(k) * count;
                const double* kn = b.at_node.data() + std::size_t(k) * nu;
                const double* kr = b.reflected.data() + std::size_t(k) * nu;
                for (std::size_t s = 0; s < count; ++s) {
                    g_rt[o + s] = dt[s] - kn[at[s]];
                    g_rt_reflected[o + s] -= kr[at[s]];
                }
            }
        });
    lattice_real(f, {{g_rt.data(), g_rt.data(), r}, {g_rt_reflected.data(), g_rt_reflected.data(), r}}, +1,
                 1.0 / double(ns));
}

} // namespace

void dyson(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g)
{
    require_size(xi, sites(f), "xi");
    require_size(sigma, node_values(f), "Sigma");
    require_size(g, node_values(f), "G");
    detail::for_each_item(f.threads, rank(f), std::ptrdiff_t(node_values(f)),
                          [&](std::ptrdiff_t i) { dyson_row(f, xi, sigma, g, std::size_t(i)); });
}

void propagator_to_time(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> g,
                        std::span<double> g_rt, std::span<double> g_rt_reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(xi, ns, "xi");
    require_size(g, nv, "G");
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    const int r = rank(f);
    BareTables b = bare_tables(f, xi);
    detail::for_each_item(f.threads, r, std::ptrdiff_t(r) * std::ptrdiff_t(b.d.value.size()) * 16,
                          [&](std::ptrdiff_t k) { fill_row(f, b, std::size_t(k)); });
    propagator_images(f, b, g, g_rt, g_rt_reflected);
}

void propagator_in_time(const FlexNodes& f, std::span<const double> xi, std::span<const Complex> sigma,
                        std::span<Complex> g, std::span<double> g_rt, std::span<double> g_rt_reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(xi, ns, "xi");
    require_size(sigma, nv, "Sigma");
    require_size(g, nv, "G");
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    BareTables b = bare_tables(f, xi);
    // Dyson and the bare tables, node by node, in one loop
    detail::for_each_item(f.threads, rank(f), std::ptrdiff_t(nv), [&](std::ptrdiff_t k) {
        dyson_row(f, xi, sigma, g, std::size_t(k));
        fill_row(f, b, std::size_t(k));
    });
    propagator_images(f, b, g, g_rt, g_rt_reflected);
}

void bubble_in_time(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                    std::span<double> chi0_rt)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    require_size(chi0_rt, nv, "chi0(r, tau)");
    detail::for_each_item(f.threads, rank(f), std::ptrdiff_t(nv), [&](std::ptrdiff_t k) {
        const std::size_t o = std::size_t(k) * ns;
        detail::product_with_reversed(f.side, f.side2, g_rt.data() + o, g_rt_reflected.data() + o, chi0_rt.data() + o);
    });
}

void bubble_in_time(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                    std::span<double> chi0_rt, std::span<double> chi0_rt_reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    require_size(chi0_rt, nv, "chi0(r, tau)");
    require_size(chi0_rt_reflected, nv, "chi0(r, beta - tau)");
    const int r = rank(f);
    detail::for_each_item(f.threads, 2 * r, std::ptrdiff_t(2 * nv), [&](std::ptrdiff_t l) {
        const bool reflected = l >= r;
        const std::size_t o = std::size_t(reflected ? l - r : l) * ns;
        const double* a = (reflected ? g_rt_reflected : g_rt).data() + o;
        const double* b = (reflected ? g_rt : g_rt_reflected).data() + o;
        detail::product_with_reversed(f.side, f.side2, a, b, (reflected ? chi0_rt_reflected : chi0_rt).data() + o);
    });
}

void boson_time_to_frequency(const FlexNodes& f, std::span<const double> c_rt, std::span<double> c_qm)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(c_rt, nv, "c(r, tau)");
    require_size(c_qm, nv, "c(q, i nu)");
    // transformed into the output, then mapped to the nodes in place
    lattice_real(f, {{c_rt.data(), c_qm.data(), rank(f)}}, -1, 1.0);
    for_site_blocks(f, [&](std::size_t first, std::size_t count) {
        apply(rank(f), f.time_to_boson.data(), c_qm.data() + first, c_qm.data() + first, count, ns);
    });
}

void bubble_to_frequency(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                         std::span<double> chi0_qm)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    require_size(chi0_qm, nv, "chi0(q, i nu)");
    const auto product = [&](int k, double* out) {
        const std::size_t o = std::size_t(k) * ns;
        detail::product_with_reversed(f.side, f.side2, g_rt.data() + o, g_rt_reflected.data() + o, out);
    };
    lattice_of(f, rank(f), -1, product, chi0_qm.data());
    for_site_blocks(f, [&](std::size_t first, std::size_t count) {
        apply(rank(f), f.time_to_boson.data(), chi0_qm.data() + first, chi0_qm.data() + first, count, ns);
    });
}

namespace {

// reflected: also written with the same values, or nullptr.
void boson_to_time(const FlexNodes& f, std::span<const double> c_qm, std::span<double> c_rt, double* reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(c_qm, nv, "c(q, i nu)");
    require_size(c_rt, nv, "c(r, tau)");
    for_site_blocks(f, [&](std::size_t first, std::size_t count) {
        apply(rank(f), f.boson_to_time.data(), c_qm.data() + first, c_rt.data() + first, count, ns);
    });
    lattice_real(f, {{c_rt.data(), c_rt.data(), rank(f), reflected}}, +1, 1.0 / double(ns));
}

} // namespace

void boson_frequency_to_time(const FlexNodes& f, std::span<const double> c_qm, std::span<double> c_rt)
{
    boson_to_time(f, c_qm, c_rt, nullptr);
}

void boson_frequency_to_time(const FlexNodes& f, std::span<const double> c_qm, std::span<double> c_rt,
                             std::span<double> c_rt_reflected)
{
    require_size(c_rt_reflected, node_values(f), "c(r, beta - tau)");
    boson_to_time(f, c_qm, c_rt, c_rt_reflected.data());
}

void fermion_frequency_to_time(const FlexNodes& f, std::span<const Complex> f_kw, std::span<double> f_rt,
                               std::span<double> f_rt_reflected)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(f_kw, nv, "f(k, i w)");
    require_size(f_rt, nv, "f(r, tau)");
    require_size(f_rt_reflected, nv, "f(r, beta - tau)");
    const int r = rank(f);
    // apply_keep_real reads std::complex; the field is only read
    const cdouble* in = reinterpret_cast<const cdouble*>(f_kw.data());
    for_site_blocks(f, [&](std::size_t first, std::size_t count) {
        apply_keep_real(r, f.fermion_to_time.data(), in + first, f_rt.data() + first, count, ns);
        apply(r, f.basis.time_reflection.data(), f_rt.data() + first, f_rt_reflected.data() + first, count, ns);
    });
    lattice_real(f, {{f_rt.data(), f_rt.data(), r}, {f_rt_reflected.data(), f_rt_reflected.data(), r}}, +1,
                 1.0 / double(ns));
}

namespace {

// f(r, tau) at the time nodes, already through the lattice transform (f_kt,
// per site of k), to the fermionic nodes.
void fermion_nodes_from_time(const FlexNodes& f, const double* f_kt, std::span<Complex> f_kw)
{
    for_site_blocks(f, [&](std::size_t first, std::size_t count) {
        apply_to_real(rank(f), f.time_to_fermion.data(), f_kt + first, as_std(f_kw.data()) + first, count, sites(f));
    });
}

} // namespace

void fermion_time_to_frequency(const FlexNodes& f, std::span<const double> f_rt, std::span<Complex> f_kw)
{
    const std::size_t nv = node_values(f);
    require_size(f_rt, nv, "f(r, tau)");
    require_size(f_kw, nv, "f(k, i w)");
    // scratch first written by the threads' transforms
    const std::unique_ptr<double[]> f_kt = std::make_unique_for_overwrite<double[]>(nv);
    lattice_real(f, {{f_rt.data(), f_kt.get(), rank(f)}}, -1, 1.0);
    fermion_nodes_from_time(f, f_kt.get(), f_kw);
}

void self_energy_to_frequency(const FlexNodes& f, std::span<const double> g_rt, std::span<const double> g_rt_reflected,
                              double u2, std::span<const double> v_rt, std::span<Complex> sigma_kw)
{
    const std::size_t ns = sites(f);
    const std::size_t nv = node_values(f);
    require_size(g_rt, nv, "G(r, tau)");
    require_size(g_rt_reflected, nv, "G(r, beta - tau)");
    require_size(v_rt, nv, "V(r, tau)");
    require_size(sigma_kw, nv, "Sigma(k, i w)");
    const int r = rank(f);
    const std::unique_ptr<double[]> sigma_kt = std::make_unique_for_overwrite<double[]>(nv);
    // Sigma(r, tau_k) = [V + u2 G(r, tau_k) G(-r, beta - tau_k)] G(r, tau_k)
    const auto product = [&](int k, double* out) {
        const std::size_t at = std::size_t(k) * ns;
        detail::self_energy_slice(f.side, f.side2, g_rt.data() + at, g_rt_reflected.data() + at, v_rt.data() + at, u2,
                                  out);
    };
    lattice_of(f, r, -1, product, sigma_kt.get());
    fermion_nodes_from_time(f, sigma_kt.get(), sigma_kw);
}

StaticMaximum static_maximum(const FlexNodes& f, std::span<const double> c_qm)
{
    require_size(c_qm, node_values(f), "chi0(q, i nu)");
    const double* c = c_qm.data() + std::size_t(f.basis.boson_static) * sites(f);
    StaticMaximum m{c[0], 0};
    for (std::size_t s = 1; s < sites(f); ++s) {
        if (c[s] > m.value) {
            m = {c[s], int(s)};
        }
    }
    return m;
}

void interaction_bracket(const FlexNodes& f, double U, double U_effective, double limit, std::span<double> c_qm)
{
    require_size(c_qm, node_values(f), "chi0(q, i nu)");
    const double u2ue = U * U * U_effective;
    for (double& c : c_qm) {
        const double spin = 1.0 - U_effective * c;
        const double charge = std::max(1.0 + U_effective * c, 1.0 - limit);
        c = u2ue * c * c * (1.5 / spin - 0.5 / charge);
    }
}

void self_energy_in_time(const FlexNodes& f, double U, std::span<const double> b_rt,
                         std::span<const double> chi0_rt, std::span<const double> g_rt, std::span<double> sigma_rt)
{
    const std::size_t nv = node_values(f);
    require_size(b_rt, nv, "B(r, tau)");
    require_size(chi0_rt, nv, "chi0(r, tau)");
    require_size(g_rt, nv, "G(r, tau)");
    require_size(sigma_rt, nv, "Sigma(r, tau)");
    const double u2 = U * U;
    for (std::size_t i = 0; i < nv; ++i) {
        sigma_rt[i] = (b_rt[i] + u2 * chi0_rt[i]) * g_rt[i];
    }
}

Density density(const FlexNodes& f, std::span<const double> eps, double mu, std::span<const Complex> sigma)
{
    const std::size_t ns = sites(f);
    require_size(eps, ns, "eps");
    require_size(sigma, node_values(f), "Sigma");
    const int r = rank(f);
    std::vector<double> part(std::size_t(r), 0.0);
    std::vector<double> slope(std::size_t(r), 0.0);
    // G0 once per distinct band energy (distinct_values)
    const Distinct e = distinct_values(eps);
    // f(xi) and beta f (1 - f) once per distinct energy, summed site by
    // site: one more item of the loop over the nodes
    double occupied = 0.0;
    double occupied_slope = 0.0;
    const auto occupations = [&] {
        std::vector<double> occupation(e.value.size());
        std::vector<double> occupation_slope(e.value.size());
        for (std::size_t u = 0; u < e.value.size(); ++u) {
            const double fu = fermi(e.value[u] - mu, f.beta);
            occupation[u] = fu;
            occupation_slope[u] = f.beta * fu * (1.0 - fu);
        }
        for (std::size_t s = 0; s < ns; ++s) {
            occupied += occupation[std::size_t(e.at[s])];
            occupied_slope += occupation_slope[std::size_t(e.at[s])];
        }
    };
    detail::for_each_item(
        f.threads, r + 1, std::ptrdiff_t(node_values(f)), [&] { return std::vector<Complex>(e.value.size()); },
        [&](std::vector<Complex>& bare, std::ptrdiff_t i) {
            if (i == r) {
                occupations();
                return;
            }
            const double w = f.fermion_frequency[std::size_t(i)];
            const std::size_t o = std::size_t(i) * ns;
            const cdouble d = f.fermion_to_end[std::size_t(i)];
            for (std::size_t u = 0; u < bare.size(); ++u) {
                bare[u] = 1.0 / Complex{mu - e.value[u], w};
            }
            double re = 0.0, im = 0.0, dre = 0.0, dim = 0.0;
            for (std::size_t s = 0; s < ns; ++s) {
                const Complex g0 = bare[std::size_t(e.at[s])];
                const Complex g = 1.0 / Complex{mu - eps[s] - sigma[o + s].re, w - sigma[o + s].im};
                const Complex dg = g - g0;
                const Complex ds = g0 * g0 - g * g; // d(G - G0)/dmu
                re += dg.re;
                im += dg.im;
                dre += ds.re;
                dim += ds.im;
            }
            part[std::size_t(i)] = d.real() * re - d.imag() * im;
            slope[std::size_t(i)] = d.real() * dre - d.imag() * dim;
        });
    double end = 0.0;
    double end_slope = 0.0;
    for (int i = 0; i < r; ++i) {
        end += part[std::size_t(i)];
        end_slope += slope[std::size_t(i)];
    }
    const double scale = 2.0 / double(ns);
    return {scale * (occupied - end), scale * (occupied_slope - end_slope)};
}

} // namespace numcore::dlr
