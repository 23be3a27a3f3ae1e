/*
 * Implements the Representation operations on a uniform grid: N non-negative Matsubara frequencies
 * and 2N + 1 imaginary-time slots, the last two ends being 0+ and beta-. Fields are flat arrays,
 * one slice of lattice sites after another, so value (n, s) sits at n * sites + s. A self-energy
 * becomes a propagator in frequency, goes to time where products are taken slot by slot, and
 * returns through the matching inverse transform. The transform tables are built once at
 * construction and only read afterwards, so the const methods share no mutable state; buffers are
 * local or handed in by the caller. Density, interpolation between grids and the tail-corrected
 * transform work on the same layout.
 */
#include "numcore/flex/matsubara_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "numcore/flex/parallel.hpp"
#include "numcore/flex/time_kernels.hpp"

namespace numcore::flex {

namespace {

using detail::for_each_item;

// The match must be exact: a longer buffer is refused as well as a shorter one, since its slice
// stride would belong to another grid.
void check_length(const char* what, std::size_t have, std::size_t need)
{
    if (have != need) {
        throw std::invalid_argument(std::string("uniform Matsubara grid: ") + what + " holds " +
                                    std::to_string(have) + " values, the grid needs " + std::to_string(need));
    }
}

// a(r) = (1/N_k) sum_k exp(i k.r) a(k) on the L1 x L2 lattice, as two passes
// of one-dimensional sums (L1 L2 (L1 + L2) work, fixed order); the tables
// hold exp(2 pi i j / L_a).
std::vector<Complex> lattice_to_real_space(int side1, int side2, std::span<const double> a_k)
{
    // Built per side because the lattice may be rectangular; entry j is the j-th power of the
    // side's primitive root of unity.
    auto phases = [](int side) {
        std::vector<Complex> phase(static_cast<std::size_t>(side), Complex{});
        for (std::size_t j = 0; j < phase.size(); ++j) {
            const double angle = 2.0 * std::numbers::pi * double(j) / double(side);
            phase[j] = {std::cos(angle), std::sin(angle)};
        }
        return phase;
    };
    const std::size_t L1 = std::size_t(side1);
    const std::size_t L2 = std::size_t(side2);
    const std::vector<Complex> phase1 = phases(side1);
    const std::vector<Complex> phase2 = phases(side2);
    std::vector<Complex> half(L1 * L2);
    // First pass: sums over iy at fixed ix, leaving a field that is momentum in the first index
    // and space in the second.
    for (std::size_t ix = 0; ix < L1; ++ix) {
        for (std::size_t y = 0; y < L2; ++y) {
            Complex sum{};
            for (std::size_t iy = 0; iy < L2; ++iy) {
                // Phases are periodic in the product iy * y, so reducing it modulo the side keeps
                // the lookup inside the table: on side 4, iy = y = 3 gives 9 % 4 = 1, the phase i.
                sum += phase2[(iy * y) % L2] * a_k[ix * L2 + iy];
            }
            half[ix * L2 + y] = sum;
        }
    }
    std::vector<Complex> a_r(L1 * L2);
    const double norm = 1.0 / double(L1 * L2);
    // Second pass: sums over ix at fixed y. It needs the finished first pass, and the 1/N_k factor
    // is applied only here, once for both.
    for (std::size_t x = 0; x < L1; ++x) {
        for (std::size_t y = 0; y < L2; ++y) {
            Complex sum{};
            for (std::size_t ix = 0; ix < L1; ++ix) {
                sum += phase1[(ix * x) % L1] * half[ix * L2 + y];
            }
            a_r[x * L2 + y] = sum * norm;
        }
    }
    return a_r;
}

// Each method expects spans of the lengths given by shape(); the kernels below receive bare
// pointers and take their extents from the grid, not from the spans.
class UniformMatsubara final : public Representation {
public:
    UniformMatsubara(const Grid& grid, int threads)
        : grid_(grid), tt_(detail::make_time_transforms(grid, threads)), shape_(uniform_shape(grid))
    {
    }

    FieldShape shape() const override { return shape_; }
    double beta() const override { return grid_.beta; }
    // The requested count as it was passed in, so a value <= 0, meaning the OpenMP default, is
    // reported unchanged.
    int threads() const override { return tt_.threads; }
    const Grid& grid() const { return grid_; }

    // Builds a separate object with its own tables; this one keeps its thread count, so holders of
    // it are unaffected.
    std::shared_ptr<const Representation> with_threads(int threads) const override
    {
        return std::make_shared<UniformMatsubara>(grid_, threads);
    }

    // Dyson's equation site by site, G = 1/(i w_n - xi - Sigma), for n >= 0 only; negative
    // frequencies follow by conjugation. With xi = 0.5, Sigma = 0.1 - 0.2i and w = 1 the
    // denominator is -0.6 + 1.2i.
    void propagator(std::span<const double> xi, std::span<const Complex> sigma, std::span<Complex> g) const override
    {
        check_length("sigma", sigma.size(), shape_.fermion_values());
        check_length("g", g.size(), shape_.fermion_values());
        const std::size_t ns = shape_.sites;
        for_each_item(tt_.threads, grid_.frequencies, std::ptrdiff_t(shape_.fermion_values()), [&](std::ptrdiff_t n) {
            const double w = matsubara_fermion(grid_, int(n));
            const std::size_t o = std::size_t(n) * ns;
            for (std::size_t s = 0; s < ns; ++s) {
                g[o + s] = 1.0 / Complex{-xi[s] - sigma[o + s].re, w - sigma[o + s].im};
            }
        });
    }

    // Here xi should be the one g was built with: the kernel subtracts 1/(i w - xi) before the
    // truncated sum and adds its exact image after it, and only a matching xi cancels the slow 1/w
    // tail.
    void propagator_to_time(std::span<const double> xi, std::span<const Complex> g,
                            std::span<double> g_rt) const override
    {
        detail::to_time_fermion(tt_, xi.data(), g.data(), g_rt.data());
    }

    void bubble_in_time(std::span<const double> g_rt, std::span<double> chi_rt) const override
    {
        detail::bubble(tt_, g_rt.data(), chi_rt.data());
    }

    // Updates v_rt in place: on entry it holds an interaction in time, on exit (v + u2 chi0) G,
    // with chi0(r, tau) = G(r, tau) G(-r, beta - tau) formed on the fly instead of stored. A
    // second call would multiply by G again. v_rt must not overlap g_rt, because slot l also reads
    // slot 2N - l, which another work item handles.
    void self_energy_product(std::span<const double> g_rt, double u2, std::span<double> v_rt) const override
    {
        const std::size_t ns = shape_.sites;
        const int L1 = grid_.side;
        const int L2 = grid_.side2;
        const int two_n = 2 * grid_.frequencies;
        // G(-r, beta - tau) sits in slot 2N - l at the inverted site.
        for_each_item(tt_.threads, two_n + 1, std::ptrdiff_t(shape_.time_values()), [&](std::ptrdiff_t l) {
            const double* a = g_rt.data() + std::size_t(l) * ns;
            const double* b = g_rt.data() + std::size_t(two_n - l) * ns;
            double* v = v_rt.data() + std::size_t(l) * ns;
            for (int x = 0; x < L1; ++x) {
                // The outer modulo maps site 0 to itself; on side 4, x = 1 goes to 3 and x = 0 to
                // 0, not to 4.
                const int mx = (L1 - x) % L1;
                for (int y = 0; y < L2; ++y) {
                    const int my = (L2 - y) % L2;
                    const std::size_t s = std::size_t(x) * L2 + y;
                    const double chi = a[s] * b[std::size_t(mx) * L2 + my];
                    v[s] = (v[s] + u2 * chi) * a[s];
                }
            }
        });
    }

    void fermion_to_frequency(std::span<const double> f_rt, std::span<Complex> f) const override
    {
        detail::to_frequency_fermion(tt_, f_rt.data(), f.data());
    }
    // The null xi turns off the propagator subtraction, leaving the plain truncated sum, so f must
    // already fall like 1/w^2 or faster. For a real even field with a 1/w^2 tail,
    // even_fermion_to_time removes that tail as well.
    void fermion_to_time(std::span<const Complex> f, std::span<double> f_rt) const override
    {
        detail::to_time_fermion(tt_, nullptr, f.data(), f_rt.data());
    }
    void boson_to_frequency(std::span<const double> c_rt, std::span<double> c) const override
    {
        detail::to_frequency_boson(tt_, c_rt.data(), c.data());
    }
    void boson_to_time(std::span<const double> c, std::span<double> c_rt) const override
    {
        detail::to_time_boson(tt_, c.data(), c_rt.data());
    }

    // n = (2/N_k) sum_k [f(xi_k) + T sum_{n=-N}^{N-1} (G - G0)(k, i w_n)]; Re (G - G0)
    // falls like 1/w^4 for a self-energy falling like 1/w, so the truncated
    // sum errs by O(N^-3), and at Sigma = 0 it vanishes term by term: the
    // density is then the exact Fermi sum.
    DensityValue density(std::span<const double> eps, double mu, std::span<const Complex> sigma) const override
    {
        const std::size_t ns = shape_.sites;
        const int N = grid_.frequencies;
        // One slot per frequency, so work items share no accumulator; the slots are added up after
        // the loop.
        std::vector<double> part(std::size_t(N), 0.0);
        std::vector<double> slope(std::size_t(N), 0.0);
        for_each_item(tt_.threads, N, std::ptrdiff_t(shape_.fermion_values()), [&](std::ptrdiff_t n) {
            const double w = matsubara_fermion(grid_, int(n));
            const std::size_t o = std::size_t(n) * ns;
            double a = 0.0;
            double b = 0.0;
            // G = 1/(p + i q): Re G = p/(p^2 + q^2), Re G^2 = (p^2 - q^2)/(p^2 + q^2)^2;
            // at Sigma = 0 both lines give G0 to the bit, so the sum vanishes.
            for (std::size_t s = 0; s < ns; ++s) {
                const double p0 = -(eps[s] - mu);
                // The lowest w is pi T > 0, so this stays finite even for a site exactly at the
                // chemical potential.
                const double r0 = 1.0 / (p0 * p0 + w * w);
                const double p1 = p0 - sigma[o + s].re;
                const double q1 = w - sigma[o + s].im;
                const double r1 = 1.0 / (p1 * p1 + q1 * q1);
                a += p1 * r1 - p0 * r0;
                // d(G - G0)/dmu = G0^2 - G^2
                b += (p0 * p0 - w * w) * (r0 * r0) - (p1 * p1 - q1 * q1) * (r1 * r1);
            }
            part[std::size_t(n)] = a;
            slope[std::size_t(n)] = b;
        });
        double occupied = 0.0;
        double occupied_slope = 0.0;
        for (std::size_t s = 0; s < ns; ++s) {
            const double f = detail::fermi(eps[s] - mu, grid_.beta);
            occupied += f;
            // The derivative of the Fermi function with respect to mu, beta f (1 - f), which pairs
            // with the slope gathered in the loop above.
            occupied_slope += grid_.beta * f * (1.0 - f);
        }
        const double T = 1.0 / grid_.beta;
        const double scale = 2.0 / double(ns);
        // Returns the density and its derivative in mu, in that order. The factor 2 beside T
        // stands for the negative frequencies: they hold complex conjugates, so their real parts
        // equal those already summed.
        return {scale * (occupied + 2.0 * T * detail::ordered_sum(part)),
                scale * (occupied_slope + 2.0 * T * detail::ordered_sum(slope))};
    }

    void at_lowest_frequency(std::span<const Complex> f, std::span<Complex> out) const override
    {
        std::copy_n(f.begin(), shape_.sites, out.begin());
    }
    void at_lowest_frequency(std::span<const double> f, std::span<double> out) const override
    {
        std::copy_n(f.begin(), shape_.sites, out.begin());
    }

    void at_zero_boson_frequency(std::span<const double> c, std::span<double> out) const override
    {
        std::copy_n(c.begin(), shape_.sites, out.begin()); // nu_0 = 0 is slice 0
    }

    // Calls part once per stored slice, possibly from several threads at once, so it must tolerate
    // concurrent calls. Only n >= 0 is covered; a caller wanting the full Matsubara sum accounts
    // for negative frequencies itself.
    double fermion_slice_sum(const std::function<double(std::size_t)>& part) const override
    {
        std::vector<double> parts(shape_.fermion_slices, 0.0);
        for_each_item(tt_.threads, std::ptrdiff_t(shape_.fermion_slices), std::ptrdiff_t(shape_.fermion_values()),
                      [&](std::ptrdiff_t n) { parts[std::size_t(n)] = part(std::size_t(n)); });
        return detail::ordered_sum(parts);
    }

    // Sigma at w from the samples: linear in w between neighbouring
    // frequencies, held below the first, continued above the last as
    // Re Sigma ~ 1/w^2, Im Sigma ~ 1/w. x is w as a fractional index.
    void at_fractional_index(double x, std::span<const Complex> f, Complex* out) const
    {
        const std::size_t ns = shape_.sites;
        const int last = grid_.frequencies - 1;
        if (x <= 0.0) {
            std::copy_n(f.data(), ns, out);
        } else if (x >= last) {
            const Complex* in = f.data() + std::size_t(last) * ns;
            // The ratio w_last / w, written in indices. With N = 4 and x = 10 it is 7/21 = 1/3, so
            // the real part shrinks to 1/9 and the imaginary part to 1/3. At x = last it is 1,
            // which joins the interpolated range without a jump.
            const double r = (2.0 * last + 1.0) / (2.0 * x + 1.0);
            for (std::size_t k = 0; k < ns; ++k) {
                out[k] = Complex{in[k].re * r * r, in[k].im * r};
            }
        } else {
            // Keeps j + 1 a stored frequency, since b reads the slice after a. A grid with one
            // frequency never gets here, as the two branches above cover every ordered x.
            const int j = std::min(int(std::floor(x)), last - 1);
            const double u = x - j;
            const Complex* a = f.data() + std::size_t(j) * ns;
            const Complex* b = a + ns;
            for (std::size_t k = 0; k < ns; ++k) {
                out[k] = a[k] * (1.0 - u) + b[k] * u;
            }
        }
    }

    void at_frequency(double w, std::span<const Complex> f, std::span<Complex> out) const override
    {
        // Inverts w = (2x + 1) pi / beta, so w_n maps to n, up to rounding.
        at_fractional_index((w * grid_.beta / std::numbers::pi - 1.0) / 2.0, f, out.data());
    }

    // Resamples a self-energy from another representation, possibly at another temperature or
    // frequency count, onto this grid's frequencies. The lattices must agree because sites are
    // copied across one to one; sigma is measured against the source's shape, the result against
    // this one's.
    std::vector<Complex> carry_over(const Representation& from, std::span<const Complex> sigma) const override
    {
        const std::size_t ns = shape_.sites;
        if (from.shape().sites != ns || !same_lattice(from.shape(), shape_)) {
            throw std::invalid_argument("uniform Matsubara grid: a self-energy on " + lattice_text(from.shape()) +
                                        " carried to " + lattice_text(shape_));
        }
        check_length("sigma", sigma.size(), from.shape().fermion_values());
        std::vector<Complex> out(shape_.fermion_values());
        const auto* uniform = dynamic_cast<const UniformMatsubara*>(&from);
        // w_n of this grid as a fractional index x of the other one,
        // w = (2x + 1) pi / beta_old; on the same temperature x = n exactly.
        const double ratio = from.beta() / grid_.beta;
        for (int n = 0; n < grid_.frequencies; ++n) {
            Complex* slice = out.data() + std::size_t(n) * ns;
            if (uniform != nullptr) {
                // Working in indices avoids a round trip through pi. Going from beta = 10 to beta
                // = 20 gives ratio 0.5: n = 0 lands at x = -0.25 and takes the lowest slice, n = 1
                // at x = 0.25 and mixes 0.75 of slice 0 with 0.25 of slice 1.
                uniform->at_fractional_index(((2 * n + 1) * ratio - 1.0) / 2.0, sigma, slice);
            } else {
                from.at_frequency(matsubara_fermion(grid_, n), sigma, std::span<Complex>(slice, ns));
            }
        }
        return out;
    }

    // F's 1/w^2 tail A(k)/w^2, A = w_{N-1}^2 F(k, i w_{N-1}), is taken out
    // before the truncated sum and its exact image A(r) (beta/4 - tau/2)
    // added back, so what the sum misses falls like 1/w^4.
    void even_fermion_to_time(std::span<const double> f, std::span<const double> weight, std::span<double> f_rt,
                              std::vector<Complex>& work) const override
    {
        const std::size_t values = shape_.fermion_values();
        const std::size_t ns = shape_.sites;
        const int N = grid_.frequencies;
        check_length("f", f.size(), values);
        check_length("f_rt", f_rt.size(), shape_.time_values());
        const double w_last = matsubara_fermion(grid_, N - 1);
        std::vector<double> tail(ns);
        for (std::size_t s = 0; s < ns; ++s) {
            // The weight, one factor per site, goes into the tail here and into the field below,
            // so both describe the same product f * weight.
            tail[s] = w_last * w_last * f[std::size_t(N - 1) * ns + s] * weight[s];
        }
        // The caller owns this buffer and can pass it again to reuse its storage; its previous
        // contents are overwritten.
        work.resize(values);
        detail::for_each_chunk(tt_.threads, values, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::size_t s = i % ns;
                const double w = matsubara_fermion(grid_, int(i / ns));
                work[i] = Complex{f[i] * weight[s] - tail[s] / (w * w), 0.0};
            }
        });
        detail::to_time_fermion(tt_, nullptr, work.data(), f_rt.data());
        // T sum_n exp(-i w_n tau) / w_n^2 = beta/4 - tau/2 on 0 <= tau <= beta.
        const std::vector<Complex> tail_r = lattice_to_real_space(grid_.side, grid_.side2, tail);
        // Must follow the transform, which overwrites f_rt in full; adding the image earlier would
        // lose it.
        detail::for_each_chunk(tt_.threads, f_rt.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // With tau = l beta / 2N, beta/4 - tau/2 becomes beta (N - l) / 4N: beta/4 at slot
                // 0, zero at slot N and -beta/4 at slot 2N, antiperiodic like the sum it
                // completes.
                const double image = grid_.beta * double(N - int(i / ns)) / double(4 * N);
                f_rt[i] += tail_r[i % ns].re * image;
            }
        });
    }

    // Slot 0 is 0+, so the site index alone addresses the value.
    double at_zero_time(std::span<const double> f_rt, std::size_t site) const override { return f_rt[site]; }

private:
    Grid grid_;
    detail::TimeTransforms tt_;
    FieldShape shape_;
};

} // namespace

// Time has one slot more than 2N because both ends are stored, the field being able to jump there:
// N = 128 gives 128 slices for either kind of frequency and 257 in time.
FieldShape uniform_shape(const Grid& grid)
{
    FieldShape s;
    s.sites = sites(grid);
    s.fermion_slices = std::size_t(grid.frequencies);
    s.boson_slices = std::size_t(grid.frequencies);
    s.time_slices = std::size_t(2 * grid.frequencies + 1);
    s.side1 = grid.side;
    s.side2 = grid.side2;
    return s;
}

std::shared_ptr<const Representation> uniform_matsubara(const Grid& grid, int threads)
{
    return std::make_shared<UniformMatsubara>(grid, threads);
}

} // namespace numcore::flex
