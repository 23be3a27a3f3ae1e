#include "numcore/flex/imaginary_time.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/flex/fft_plan.hpp"
#include "numcore/flex/parallel.hpp"
#include "numcore/flex/time_kernels.hpp"

namespace numcore::flex {

namespace detail {

namespace {

// Sites are transformed two at a time (one in the real part, one in the
// imaginary part of a line), and `pairs_per_block` pairs per work item: a
// block reads and writes runs of 2 * pairs_per_block neighbouring sites in
// every slice instead of single values.
constexpr int pairs_per_block = 8;

// The bare propagator's image -exp(-xi tau) (1 - f(xi)) at tau = l h for
// the sites of one block, as  -c E(j),  c = 1 / (1 + exp(-beta |xi|)),
// E(j) = exp(-|xi| h j) with j = l for xi >= 0 and j = 2N - l for xi < 0
// (so the exponent is never positive), and E(j) = E(64 J) E(j - 64 J) from
// two short tables of exponentials: two roundings instead of one exp per slot.
struct ImageTable {
    static constexpr int low = 64;
    int two_n = 0;
    int high = 0;
    std::vector<double> coefficient; // per site
    std::vector<char> negative;      // xi < 0
    std::vector<double> lo;          // per site, low values
    std::vector<double> hi;          // per site, high values

    ImageTable(int sites, int n2)
        : two_n(n2), high(n2 / low + 1), coefficient(std::size_t(sites)), negative(std::size_t(sites)),
          lo(std::size_t(sites) * low), hi(std::size_t(sites) * std::size_t(high))
    {
    }
    void set(int i, double xi, double beta, int n2)
    {
        const double x = std::fabs(xi);
        const double h = beta / n2;
        coefficient[std::size_t(i)] = 1.0 / (1.0 + std::exp(-beta * x));
        negative[std::size_t(i)] = xi < 0.0;
        for (int j = 0; j < low; ++j) {
            lo[std::size_t(i) * low + std::size_t(j)] = std::exp(-x * (h * j));
        }
        for (int j = 0; j < high; ++j) {
            hi[std::size_t(i) * std::size_t(high) + std::size_t(j)] = std::exp(-x * (h * (double(low) * j)));
        }
    }
    double value(int i, int l) const
    {
        const int j = negative[std::size_t(i)] ? two_n - l : l;
        return -coefficient[std::size_t(i)] * (hi[std::size_t(i) * std::size_t(high) + std::size_t(j / low)] *
                                               lo[std::size_t(i) * low + std::size_t(j % low)]);
    }
};

struct LineScratch {
    LinePlan plan;
    std::vector<Complex> lines; // pairs_per_block lines of 2N values
    ImageTable image;
    explicit LineScratch(int two_n)
        : plan(two_n), lines(std::size_t(pairs_per_block) * std::size_t(two_n)), image(2 * pairs_per_block, two_n)
    {
    }
};

// A block touches one short run per slice, slices far apart: the hardware
// does not see the stride, so the run a few slices ahead is asked for by hand.
// Hints only (an address past the field is never dereferenced).
constexpr int prefetch_slices = 24;
template <class T>
void prefetch_read(const T* p)
{
    const char* c = reinterpret_cast<const char*>(p);
    for (std::size_t b = 0; b < 2 * pairs_per_block * sizeof(T); b += 64) {
        __builtin_prefetch(c + b, 0, 1);
    }
}
template <class T>
void prefetch_write(T* p)
{
    char* c = reinterpret_cast<char*>(p);
    for (std::size_t b = 0; b < 2 * pairs_per_block * sizeof(T); b += 64) {
        __builtin_prefetch(c + b, 1, 1);
    }
}

struct SliceScratch {
    LatticePlan plan;
    std::vector<Complex> slice;
    SliceScratch(int side1, int side2) : plan(side1, side2), slice(std::size_t(side1) * std::size_t(side2)) {}
};

// The pairs of sites of one block: site a = 2 p, site b = 2 p + 1 (absent,
// b = -1, past the last site when L*L is odd).
struct Block {
    std::ptrdiff_t first_pair;
    int pairs;
};

std::ptrdiff_t block_count(std::size_t site_count)
{
    const std::ptrdiff_t pairs = std::ptrdiff_t((site_count + 1) / 2);
    return (pairs + pairs_per_block - 1) / pairs_per_block;
}

Block block_of(std::size_t site_count, std::ptrdiff_t item)
{
    const std::ptrdiff_t pairs = std::ptrdiff_t((site_count + 1) / 2);
    const std::ptrdiff_t first = item * pairs_per_block;
    const std::ptrdiff_t last = first + pairs_per_block < pairs ? first + pairs_per_block : pairs;
    return {first, int(last - first)};
}

// Every slice of a real field through the lattice transform (sign, scale),
// two slices per complex FFT; the results are real for fields even in space.
void lattice_real_slices(const Grid& grid, int threads, double* field, int slices, int sign, double scale)
{
    const std::size_t ns = sites(grid);
    const std::ptrdiff_t items = (slices + 1) / 2;
    for_each_item(
        threads, items, std::ptrdiff_t(slices) * std::ptrdiff_t(ns), [&] { return SliceScratch(grid.side, grid.side2); },
        [&](SliceScratch& s, std::ptrdiff_t item) {
            double* a = field + std::size_t(2 * item) * ns;
            double* b = 2 * item + 1 < slices ? a + ns : nullptr;
            for (std::size_t i = 0; i < ns; ++i) {
                s.slice[i] = Complex{a[i], b != nullptr ? b[i] : 0.0};
            }
            s.plan.run(sign, s.slice.data());
            for (std::size_t i = 0; i < ns; ++i) {
                a[i] = s.slice[i].re * scale;
            }
            if (b != nullptr) {
                for (std::size_t i = 0; i < ns; ++i) {
                    b[i] = s.slice[i].im * scale;
                }
            }
        });
}

void lattice_complex_slices(const Grid& grid, int threads, Complex* field, int slices, int sign)
{
    const std::size_t ns = sites(grid);
    for_each_item(
        threads, slices, std::ptrdiff_t(slices) * std::ptrdiff_t(ns), [&] { return LatticePlan(grid.side, grid.side2); },
        [&](LatticePlan& plan, std::ptrdiff_t n) { plan.run(sign, field + std::size_t(n) * ns); });
}

Complex cis(double angle) { return Complex{std::cos(angle), std::sin(angle)}; }

} // namespace

double fermi(double xi, double beta)
{
    if (xi >= 0.0) {
        const double e = std::exp(-beta * xi);
        return e / (1.0 + e);
    }
    return 1.0 / (1.0 + std::exp(beta * xi));
}

TimeTransforms make_time_transforms(const Grid& grid, int threads)
{
    TimeTransforms tt;
    tt.grid = grid;
    tt.threads = threads;
    tt.fermion_rule = make_fourier_rule(grid, true);
    tt.boson_rule = make_fourier_rule(grid, false);
    const int two_n = 2 * grid.frequencies;
    const double pi = 3.141592653589793238462643383279502884;
    tt.shift_out.resize(std::size_t(two_n));
    tt.shift_in.resize(std::size_t(two_n));
    for (int l = 0; l < two_n; ++l) {
        tt.shift_out[std::size_t(l)] = cis(-pi * l / two_n);
        tt.shift_in[std::size_t(l)] = cis(pi * l / two_n);
    }
    return tt;
}

// f(k, tau_l) = T sum_{n=-N}^{N-1} exp(-i w_n tau_l) f(k, i w_n)
//             = T exp(-i pi l / 2N) sum_j exp(-2 pi i j l / 2N) f_j,
// f_j = f(k, i w_j) for j < N and f(k, i w_{j-2N}) = conj f(k, i w_{2N-1-j})
// above; then each time slice to real space.
void to_time_fermion(const TimeTransforms& tt, const double* xi, const Complex* f_kw, double* f_rt)
{
    const Grid& g = tt.grid;
    const int N = g.frequencies;
    const int two_n = 2 * N;
    const std::size_t ns = sites(g);
    const double T = 1.0 / g.beta;
    for_each_item(
        tt.threads, block_count(ns), std::ptrdiff_t(time_values(g)), [&] { return LineScratch(two_n); },
        [&](LineScratch& s, std::ptrdiff_t item) {
            const Block blk = block_of(ns, item);
            const std::size_t a0 = std::size_t(2 * blk.first_pair);
            for (int n = 0; n < N; ++n) {
                const Complex* row = f_kw + std::size_t(n) * ns;
                if (n + prefetch_slices < N) {
                    prefetch_read(row + std::size_t(prefetch_slices) * ns + a0);
                }
                const double w = matsubara_fermion(g, n);
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const bool has_b = a + 1 < ns;
                    Complex da = row[a];
                    Complex db = has_b ? row[a + 1] : Complex{};
                    if (xi != nullptr) {
                        // G0 = 1/(i w - xi) = (-xi - i w) / (xi^2 + w^2); w >= pi T keeps it finite
                        const double ra = 1.0 / (xi[a] * xi[a] + w * w);
                        da = da - Complex{-xi[a] * ra, -w * ra};
                        if (has_b) {
                            const double rb = 1.0 / (xi[a + 1] * xi[a + 1] + w * w);
                            db = db - Complex{-xi[a + 1] * rb, -w * rb};
                        }
                    }
                    Complex* line = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                    line[n] = Complex{da.re - db.im, da.im + db.re};
                    line[two_n - 1 - n] = Complex{da.re + db.im, db.re - da.im};
                }
            }
            for (int p = 0; p < blk.pairs; ++p) {
                s.plan.run(-1, s.lines.data() + std::size_t(p) * std::size_t(two_n));
            }
            const int block_sites = std::min<int>(2 * blk.pairs, int(ns - a0));
            if (xi != nullptr) {
                for (int i = 0; i < block_sites; ++i) {
                    s.image.set(i, xi[a0 + std::size_t(i)], g.beta, two_n);
                }
            }
            // The truncated sum is antiperiodic: its beta- value is minus its
            // 0+ value. The image is added at both ends as the limits.
            for (int l = 0; l <= two_n; ++l) {
                double* out = f_rt + std::size_t(l) * ns;
                if (l + prefetch_slices <= two_n) {
                    prefetch_write(out + std::size_t(prefetch_slices) * ns + a0);
                }
                const int lw = l < two_n ? l : 0;
                const double sign = l < two_n ? T : -T;
                const Complex phase = tt.shift_out[std::size_t(lw)] * sign;
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex v = phase * s.lines[std::size_t(p) * std::size_t(two_n) + std::size_t(lw)];
                    double va = v.re;
                    double vb = v.im;
                    if (xi != nullptr) {
                        va += s.image.value(2 * p, l);
                        if (2 * p + 1 < block_sites) {
                            vb += s.image.value(2 * p + 1, l);
                        }
                    }
                    out[a] = va;
                    if (a + 1 < ns) {
                        out[a + 1] = vb;
                    }
                }
            }
        });
    lattice_real_slices(g, tt.threads, f_rt, two_n + 1, +1, 1.0 / double(ns));
}

// f(r, i w_n) = h [W (sum_{p<2N} f_p e^{i theta p} - f_2N) + sum_E kappa_p f_p],
// theta = w_n h = pi (2n + 1) / 2N, the sum by one FFT of f_p exp(i pi p / 2N);
// then each frequency slice to momentum space.
void to_frequency_fermion(const TimeTransforms& tt, const double* f_rt, Complex* f_kw)
{
    const Grid& g = tt.grid;
    const int N = g.frequencies;
    const int two_n = 2 * N;
    const std::size_t ns = sites(g);
    const FourierRule& rule = tt.fermion_rule;
    constexpr std::size_t ne = FourierRule::edges;
    for_each_item(
        tt.threads, block_count(ns), std::ptrdiff_t(time_values(g)), [&] { return LineScratch(two_n); },
        [&](LineScratch& s, std::ptrdiff_t item) {
            const Block blk = block_of(ns, item);
            const std::size_t a0 = std::size_t(2 * blk.first_pair);
            for (int l = 0; l < two_n; ++l) {
                const double* in = f_rt + std::size_t(l) * ns;
                if (l + prefetch_slices < two_n) {
                    prefetch_read(in + std::size_t(prefetch_slices) * ns + a0);
                }
                const Complex shift = tt.shift_in[std::size_t(l)];
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex z{in[a], a + 1 < ns ? in[a + 1] : 0.0};
                    s.lines[std::size_t(p) * std::size_t(two_n) + std::size_t(l)] = z * shift;
                }
            }
            for (int p = 0; p < blk.pairs; ++p) {
                s.plan.run(+1, s.lines.data() + std::size_t(p) * std::size_t(two_n));
            }
            // Each line's results overwrite it: site a's value for w_n at n,
            // site b's at 2N - 1 - n (both slots are read only for this n).
            for (int p = 0; p < blk.pairs; ++p) {
                const std::size_t a = a0 + std::size_t(2 * p);
                const bool has_b = a + 1 < ns;
                Complex* y = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                double ea[ne];
                double eb[ne];
                for (std::size_t e = 0; e < ne; ++e) {
                    ea[e] = f_rt[std::size_t(rule.edge[e]) * ns + a];
                    eb[e] = has_b ? f_rt[std::size_t(rule.edge[e]) * ns + a + 1] : 0.0;
                }
                const double enda = f_rt[std::size_t(two_n) * ns + a];
                const double endb = has_b ? f_rt[std::size_t(two_n) * ns + a + 1] : 0.0;
                for (int n = 0; n < N; ++n) {
                    const Complex yn = y[n];
                    const Complex ym = conjugate(y[two_n - 1 - n]);
                    const Complex sa = (yn + ym) * 0.5;
                    const Complex d = yn - ym;
                    const Complex sb{d.im * 0.5, -d.re * 0.5};
                    const Complex wn = rule.w[std::size_t(n)];
                    const Complex* kappa = rule.kappa.data() + std::size_t(n) * ne;
                    Complex ia = wn * (sa - enda);
                    Complex ib = wn * (sb - endb);
                    for (std::size_t e = 0; e < ne; ++e) {
                        ia += kappa[e] * ea[e];
                        ib += kappa[e] * eb[e];
                    }
                    y[n] = ia * rule.h;
                    y[two_n - 1 - n] = ib * rule.h;
                }
            }
            for (int n = 0; n < N; ++n) {
                Complex* out = f_kw + std::size_t(n) * ns;
                if (n + prefetch_slices < N) {
                    prefetch_write(out + std::size_t(prefetch_slices) * ns + a0);
                }
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex* y = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                    out[a] = y[n];
                    if (a + 1 < ns) {
                        out[a + 1] = y[two_n - 1 - n];
                    }
                }
            }
        });
    lattice_complex_slices(g, tt.threads, f_kw, N, -1);
}

// c(r, i nu_m) = Re h [W sum_{p<2N} g_p e^{i theta p} + sum_E kappa_p c_p],
// g_0 = c_0 + c_2N (e^{i nu_m beta} = 1), theta = pi m / N; then each
// frequency slice to momentum space.
void to_frequency_boson(const TimeTransforms& tt, const double* c_rt, double* c_qm)
{
    const Grid& g = tt.grid;
    const int N = g.frequencies;
    const int two_n = 2 * N;
    const std::size_t ns = sites(g);
    const FourierRule& rule = tt.boson_rule;
    constexpr std::size_t ne = FourierRule::edges;
    for_each_item(
        tt.threads, block_count(ns), std::ptrdiff_t(time_values(g)), [&] { return LineScratch(two_n); },
        [&](LineScratch& s, std::ptrdiff_t item) {
            const Block blk = block_of(ns, item);
            const std::size_t a0 = std::size_t(2 * blk.first_pair);
            for (int l = 0; l < two_n; ++l) {
                const double* in = c_rt + std::size_t(l) * ns;
                if (l + prefetch_slices < two_n) {
                    prefetch_read(in + std::size_t(prefetch_slices) * ns + a0);
                }
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    s.lines[std::size_t(p) * std::size_t(two_n) + std::size_t(l)] =
                        Complex{in[a], a + 1 < ns ? in[a + 1] : 0.0};
                }
            }
            const double* end = c_rt + std::size_t(two_n) * ns;
            for (int p = 0; p < blk.pairs; ++p) {
                const std::size_t a = a0 + std::size_t(2 * p);
                Complex* line = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                line[0] = line[0] + Complex{end[a], a + 1 < ns ? end[a + 1] : 0.0};
                s.plan.run(+1, line);
            }
            // Results overwrite the line: site a's value for nu_m at m, site
            // b's at its partner slot 2N - m (slot N for m = 0).
            for (int p = 0; p < blk.pairs; ++p) {
                const std::size_t a = a0 + std::size_t(2 * p);
                const bool has_b = a + 1 < ns;
                Complex* y = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                double ea[ne];
                double eb[ne];
                for (std::size_t e = 0; e < ne; ++e) {
                    ea[e] = c_rt[std::size_t(rule.edge[e]) * ns + a];
                    eb[e] = has_b ? c_rt[std::size_t(rule.edge[e]) * ns + a + 1] : 0.0;
                }
                for (int m = 0; m < N; ++m) {
                    const int partner = m == 0 ? 0 : two_n - m;
                    const Complex ym_ = y[m];
                    const Complex yc = conjugate(y[partner]);
                    const Complex sa = (ym_ + yc) * 0.5;
                    const Complex d = ym_ - yc;
                    const Complex sb{d.im * 0.5, -d.re * 0.5};
                    const Complex wm = rule.w[std::size_t(m)];
                    const Complex* kappa = rule.kappa.data() + std::size_t(m) * ne;
                    Complex ia = wm * sa;
                    Complex ib = wm * sb;
                    for (std::size_t e = 0; e < ne; ++e) {
                        ia += kappa[e] * ea[e];
                        ib += kappa[e] * eb[e];
                    }
                    y[m] = Complex{ia.re * rule.h, 0.0};
                    y[m == 0 ? N : partner] = Complex{ib.re * rule.h, 0.0};
                }
            }
            for (int m = 0; m < N; ++m) {
                double* out = c_qm + std::size_t(m) * ns;
                if (m + prefetch_slices < N) {
                    prefetch_write(out + std::size_t(prefetch_slices) * ns + a0);
                }
                const int partner = m == 0 ? N : two_n - m;
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex* y = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                    out[a] = y[m].re;
                    if (a + 1 < ns) {
                        out[a + 1] = y[partner].re;
                    }
                }
            }
        });
    lattice_real_slices(g, tt.threads, c_qm, N, -1, 1.0);
}

// c(q, tau_l) = T sum_{m=-N+1}^{N-1} c(q, i nu_m) exp(-2 pi i m l / 2N), the
// even sequence over j = m mod 2N with j = N left out; then each slice to
// real space.
void to_time_boson(const TimeTransforms& tt, const double* c_qm, double* c_rt)
{
    const Grid& g = tt.grid;
    const int N = g.frequencies;
    const int two_n = 2 * N;
    const std::size_t ns = sites(g);
    const double T = 1.0 / g.beta;
    for_each_item(
        tt.threads, block_count(ns), std::ptrdiff_t(time_values(g)), [&] { return LineScratch(two_n); },
        [&](LineScratch& s, std::ptrdiff_t item) {
            const Block blk = block_of(ns, item);
            const std::size_t a0 = std::size_t(2 * blk.first_pair);
            for (int m = 0; m < N; ++m) {
                const double* row = c_qm + std::size_t(m) * ns;
                if (m + prefetch_slices < N) {
                    prefetch_read(row + std::size_t(prefetch_slices) * ns + a0);
                }
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex z{row[a], a + 1 < ns ? row[a + 1] : 0.0};
                    Complex* line = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                    line[m] = z;
                    if (m > 0) {
                        line[two_n - m] = z;
                    }
                }
            }
            for (int p = 0; p < blk.pairs; ++p) {
                Complex* line = s.lines.data() + std::size_t(p) * std::size_t(two_n);
                line[N] = Complex{};
                s.plan.run(-1, line);
            }
            for (int l = 0; l <= two_n; ++l) {
                double* out = c_rt + std::size_t(l) * ns;
                if (l + prefetch_slices <= two_n) {
                    prefetch_write(out + std::size_t(prefetch_slices) * ns + a0);
                }
                const int lw = l == two_n ? 0 : l; // periodic: beta- equals 0+
                for (int p = 0; p < blk.pairs; ++p) {
                    const std::size_t a = a0 + std::size_t(2 * p);
                    const Complex v = s.lines[std::size_t(p) * std::size_t(two_n) + std::size_t(lw)] * T;
                    out[a] = v.re;
                    if (a + 1 < ns) {
                        out[a + 1] = v.im;
                    }
                }
            }
        });
    lattice_real_slices(g, tt.threads, c_rt, two_n + 1, +1, 1.0 / double(ns));
}

void bubble(const TimeTransforms& tt, const double* g_rt, double* chi_rt)
{
    const Grid& g = tt.grid;
    const int L1 = g.side;
    const int L2 = g.side2;
    const int two_n = 2 * g.frequencies;
    const std::size_t ns = sites(g);
    for_each_item(
        tt.threads, two_n + 1, std::ptrdiff_t(time_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t l) {
            const double* a = g_rt + std::size_t(l) * ns;
            const double* b = g_rt + std::size_t(two_n - l) * ns;
            double* out = chi_rt + std::size_t(l) * ns;
            for (int x = 0; x < L1; ++x) {
                const int mx = (L1 - x) % L1;
                for (int y = 0; y < L2; ++y) {
                    const int my = (L2 - y) % L2;
                    out[std::size_t(x) * L2 + y] = a[std::size_t(x) * L2 + y] * b[std::size_t(mx) * L2 + my];
                }
            }
        });
}

} // namespace detail

namespace {

void check_length(const char* what, std::size_t have, std::size_t need)
{
    if (have != need) {
        throw std::invalid_argument(std::string("flex transform: ") + what + " holds " + std::to_string(have) +
                                    " values, the grid needs " + std::to_string(need));
    }
}

} // namespace

void propagator_to_time(const Grid& grid, std::span<const double> xi, std::span<const Complex> g_kw,
                        std::span<double> g_rt, int threads)
{
    check_length("xi", xi.size(), sites(grid));
    check_length("g_kw", g_kw.size(), frequency_values(grid));
    check_length("g_rt", g_rt.size(), time_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::to_time_fermion(tt, xi.data(), g_kw.data(), g_rt.data());
}

void fermion_frequency_to_time(const Grid& grid, std::span<const Complex> f_kw, std::span<double> f_rt, int threads)
{
    check_length("f_kw", f_kw.size(), frequency_values(grid));
    check_length("f_rt", f_rt.size(), time_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::to_time_fermion(tt, nullptr, f_kw.data(), f_rt.data());
}

void fermion_time_to_frequency(const Grid& grid, std::span<const double> f_rt, std::span<Complex> f_kw, int threads)
{
    check_length("f_rt", f_rt.size(), time_values(grid));
    check_length("f_kw", f_kw.size(), frequency_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::to_frequency_fermion(tt, f_rt.data(), f_kw.data());
}

void boson_time_to_frequency(const Grid& grid, std::span<const double> c_rt, std::span<double> c_qm, int threads)
{
    check_length("c_rt", c_rt.size(), time_values(grid));
    check_length("c_qm", c_qm.size(), frequency_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::to_frequency_boson(tt, c_rt.data(), c_qm.data());
}

void boson_frequency_to_time(const Grid& grid, std::span<const double> c_qm, std::span<double> c_rt, int threads)
{
    check_length("c_qm", c_qm.size(), frequency_values(grid));
    check_length("c_rt", c_rt.size(), time_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::to_time_boson(tt, c_qm.data(), c_rt.data());
}

void bubble_in_time(const Grid& grid, std::span<const double> g_rt, std::span<double> chi0_rt, int threads)
{
    check_length("g_rt", g_rt.size(), time_values(grid));
    check_length("chi0_rt", chi0_rt.size(), time_values(grid));
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    detail::bubble(tt, g_rt.data(), chi0_rt.data());
}

} // namespace numcore::flex
