#include "numcore/flex/solver.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "numcore/flex/big_buffer.hpp"
#include "numcore/flex/parallel.hpp"
#include "numcore/flex/time_kernels.hpp"

// The iteration (one step of the map Sigma -> Sigma'):
//   1. G = 1/(i w - xi - Sigma) with the current mu;
//   2. G(r, tau) by propagator_to_time (bare propagator out in frequency, its
//      exact image in, so the truncated sum sees only G - G0 ~ 1/w^3);
//   3. chi0(r, tau) = G(r, tau) G(-r, beta - tau), to chi0(q, i nu_m) by the
//      piecewise-cubic rule (errors O(h^4));
//   4. the Stoner factor U max_q chi0(q, 0) and the U of the denominators;
//   5. V(q) = B(q) + U^2 chi0(q) with the bracket
//        B = 3/2 U^2 chi_s + 1/2 U^2 chi_c - 2 U^2 chi0
//          = U^2 U' chi0^2 [3/2 / (1 - U' chi0) - 1/2 / (1 + U' chi0)],
//      written in the second form so that no two large terms cancel; B falls
//      like 1/nu^4, so its truncated bosonic sum is accurate, and U^2 chi0 is
//      added on the time grid as it is, never through a truncated sum;
//   6. Sigma(r, tau) = V(r, tau) G(r, tau), to frequency by the cubic rule,
//      whose end samples carry the jump of G at r = 0;
//   7. the residual, the mixing, and mu re-solved for the target density.
//
// The instability. When U max chi0(q, 0) reaches settings.stoner_limit the
// spin denominator 1 - U chi0 approaches zero and changes sign. For that
// iteration the denominators use U' = stoner_limit / max chi0 (so that
// 1 - U' chi0 >= 1 - stoner_limit everywhere); the interaction's prefactors
// keep U. The iteration is reported with its Stoner factor and U'. As the
// self-energy builds up, chi0 falls and U' returns to U. Should the
// iteration settle with U' < U, that is the fixed point of the held map, not
// the solution at U: it stops with converged = false and stop_reason "held at
// the Stoner limit" (a larger stoner_limit may then reach the solution; at
// 64 x 64, T = 0.03, U = 4, n = 0.85 the converged Stoner factor is 0.9900).
//
// The density: n = (2/N_k) sum_k [f(xi_k) + T sum_{n=-N}^{N-1} (G - G0)(k, i w_n)];
// Re (G - G0) falls like 1/w^4 for a self-energy falling like 1/w, so the
// truncated sum errs by O(N^-3), and at Sigma = 0 the sum vanishes term by
// term: the density is the exact Fermi sum. mu is found by Newton's method on
// this sum (its derivative summed alongside), kept inside a bracket and
// bisecting whenever a step leaves it.

namespace numcore::flex {

namespace {

using detail::for_each_item;

constexpr double pi = 3.141592653589793238462643383279502884;

double matsubara(const Grid& g, int n) { return (2 * n + 1) * pi / g.beta; }

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::invalid_argument("flex solver: " + what);
    }
}

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void validate(const Parameters& p, const Settings& s)
{
    check(std::isfinite(p.t), "hopping t = " + show(p.t) + " is not finite");
    check(std::isfinite(p.tp), "hopping t' = " + show(p.tp) + " is not finite");
    check(std::isfinite(p.U) && p.U >= 0.0, "interaction U = " + show(p.U) + " is not a finite number >= 0");
    check(p.density.has_value() != p.mu.has_value(), "exactly one of density and mu must be set");
    if (p.density) {
        check(*p.density > 0.0 && *p.density < 2.0, "density n = " + show(*p.density) + " is not in (0, 2)");
    } else {
        check(std::isfinite(*p.mu), "chemical potential mu = " + show(*p.mu) + " is not finite");
    }
    check(s.tolerance > 0.0, "tolerance = " + show(s.tolerance) + " is not positive");
    check(s.max_iterations >= 1, "max_iterations = " + std::to_string(s.max_iterations) + " is below 1");
    check(s.mixing_weight > 0.0 && s.mixing_weight <= 1.0,
          "mixing_weight = " + show(s.mixing_weight) + " is not in (0, 1]");
    check(s.mixing == Mixing::linear || s.anderson_depth >= 1,
          "anderson_depth = " + std::to_string(s.anderson_depth) + " is below 1");
    check(s.anderson_depth <= 20, "anderson_depth = " + std::to_string(s.anderson_depth) + " is above 20");
    check(s.density_tolerance > 0.0, "density_tolerance = " + show(s.density_tolerance) + " is not positive");
    check(s.stoner_limit > 0.0 && s.stoner_limit < 1.0,
          "stoner_limit = " + show(s.stoner_limit) + " is not in (0, 1)");
}

// The memory a solve may take: three quarters of the machine's physical
// memory (or 4 GiB where the system does not tell).
std::size_t memory_budget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) {
        return std::size_t(4) << 30;
    }
    return std::size_t(pages) / 4 * 3 * std::size_t(page);
}

// ---- fields --------------------------------------------------------------

// The fields the transforms sweep slice by slice live in huge-page-backed
// buffers (big_buffer.hpp).
struct Workspace {
    std::vector<double> xi;            // band minus mu, per site
    detail::BigVector<Complex> g;      // G(k, i w_n), then the map's new Sigma (then its residual)
    detail::BigVector<double> g_rt;    // G(r, tau)
    detail::BigVector<double> work_rt; // chi0(r, tau), then V(r, tau) and Sigma(r, tau)
    detail::BigVector<double> chi_qm;  // chi0(q, i nu_m), then the bracket B
};

void set_xi(const std::vector<double>& eps, double mu, std::vector<double>& xi)
{
    for (std::size_t s = 0; s < eps.size(); ++s) {
        xi[s] = eps[s] - mu;
    }
}

void build_propagator(const Grid& g, const std::vector<double>& xi, const std::vector<Complex>& sigma,
                      Complex* out, int threads)
{
    const std::size_t ns = sites(g);
    for_each_item(
        threads, g.frequencies, std::ptrdiff_t(frequency_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t n) {
            const double w = matsubara(g, int(n));
            const std::size_t o = std::size_t(n) * ns;
            for (std::size_t s = 0; s < ns; ++s) {
                out[o + s] = 1.0 / Complex{-xi[s] - sigma[o + s].re, w - sigma[o + s].im};
            }
        });
}

// Sum over slices of per-slice partial sums, in slice order.
double ordered_sum(const std::vector<double>& partial)
{
    double total = 0.0;
    for (double v : partial) {
        total += v;
    }
    return total;
}

struct DensityValue {
    double n;
    double slope; // dn/dmu
};

DensityValue density_at(const Grid& g, const std::vector<double>& eps, double mu, const std::vector<Complex>& sigma,
                        int threads)
{
    const std::size_t ns = sites(g);
    const int N = g.frequencies;
    std::vector<double> part(std::size_t(N), 0.0);
    std::vector<double> slope(std::size_t(N), 0.0);
    for_each_item(
        threads, N, std::ptrdiff_t(frequency_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t n) {
            const double w = matsubara(g, int(n));
            const std::size_t o = std::size_t(n) * ns;
            double a = 0.0;
            double b = 0.0;
            // G = 1/(p + i q): Re G = p/(p^2 + q^2), Re G^2 = (p^2 - q^2)/(p^2 + q^2)^2;
            // at Sigma = 0 both lines give G0 to the bit, so the sum vanishes.
            for (std::size_t s = 0; s < ns; ++s) {
                const double p0 = -(eps[s] - mu);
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
        const double f = detail::fermi(eps[s] - mu, g.beta);
        occupied += f;
        occupied_slope += g.beta * f * (1.0 - f);
    }
    const double T = 1.0 / g.beta;
    const double scale = 2.0 / double(ns);
    return {scale * (occupied + 2.0 * T * ordered_sum(part)),
            scale * (occupied_slope + 2.0 * T * ordered_sum(slope))};
}

struct MuResult {
    double mu;
    double density;
};

// Newton's method on n(mu) = target, safeguarded: once the target is
// bracketed, a step leaving the bracket is replaced by bisection; before
// that, steps are capped and grow until the bracket closes.
MuResult solve_mu(const Grid& g, const std::vector<double>& eps, double target, double mu0,
                  const std::vector<Complex>& sigma, double tolerance, int threads)
{
    double mu = mu0;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    double cap = 1.0;
    DensityValue v = density_at(g, eps, mu, sigma, threads);
    for (int step = 0; step < 400; ++step) {
        const double miss = v.n - target;
        if (std::fabs(miss) <= tolerance) {
            break;
        }
        if (miss < 0.0) {
            lo = mu;
        } else {
            hi = mu;
        }
        double next = v.slope > 0.0 ? mu - miss / v.slope : std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(lo) && std::isfinite(hi)) {
            if (!(next > lo && next < hi)) {
                next = 0.5 * (lo + hi);
            }
            if (hi - lo <= 4.0 * std::numeric_limits<double>::epsilon() * (1.0 + std::fabs(mu))) {
                break; // the density's resolution in mu is reached
            }
        } else {
            if (!std::isfinite(next)) {
                next = miss < 0.0 ? mu + cap : mu - cap;
            }
            next = std::clamp(next, mu - cap, mu + cap);
            cap *= 2.0;
        }
        mu = next;
        v = density_at(g, eps, mu, sigma, threads);
    }
    return {mu, v.n};
}

// ---- mixing --------------------------------------------------------------

double inner(const Complex* a, const Complex* b, std::size_t count)
{
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        s += a[i].re * b[i].re + a[i].im * b[i].im;
    }
    return s;
}

// Anderson (Pulay) mixing over the last `depth` steps: with the residual
// F = Sigma' - Sigma, the differences dx_i, dF_i of successive inputs and
// residuals, gamma minimises |F - sum gamma_i dF_i| and
//   Sigma <- Sigma + a F - sum gamma_i (dx_i + a dF_i),   a = mixing weight.
// The Gram matrix of the dF_i is kept and only the new row computed.
class AndersonMixer {
public:
    static constexpr int max_depth = 20; // validate() holds anderson_depth to it

    AndersonMixer(int depth, double weight, std::size_t size, int threads, const Grid& grid)
        : depth_(depth), weight_(weight), size_(size), threads_(threads), grid_(grid),
          gram_(std::size_t(depth * depth), 0.0)
    {
    }

    // x: the input Sigma (overwritten by the mixed one); f: the residual.
    //
    // Storage: at most `depth` slots of (dx, df). The slot `pending_` holds the
    // previous step's x and f as they were; this step turns them into the
    // newest differences in place and adds the slot to the history. The
    // storage for this step's x and f is a free slot, or else the oldest
    // history slot, overwritten element by element right after the update has
    // read it and dropped from the history (the next step brings the count
    // back to `depth`).
    void mix(std::vector<Complex>& x, const Complex* f)
    {
        const std::size_t slice = sites(grid_);
        const int N = grid_.frequencies;
        if (pending_ >= 0) {
            const int slot = pending_;
            Complex* dx = dx_[std::size_t(slot)].data();
            Complex* df = df_[std::size_t(slot)].data();
            for_each_item(
                threads_, N, std::ptrdiff_t(size_), [] { return 0; },
                [&](int&, std::ptrdiff_t n) {
                    const std::size_t o = std::size_t(n) * slice;
                    for (std::size_t i = o; i < o + slice; ++i) {
                        dx[i] = x[i] - dx[i];
                        df[i] = f[i] - df[i];
                    }
                });
            order_.push_back(slot);
            pending_ = -1;
            for (int j : order_) {
                const double v = dot(df, df_[std::size_t(j)].data());
                gram_[std::size_t(slot * depth_ + j)] = v;
                gram_[std::size_t(j * depth_ + slot)] = v;
            }
        }
        const int m = int(order_.size());
        std::vector<double> gamma(std::size_t(m), 0.0);
        if (m > 0) {
            std::vector<double> a(std::size_t(m * m));
            std::vector<double> b(static_cast<std::size_t>(m), 0.0);
            for (int i = 0; i < m; ++i) {
                const int si = order_[std::size_t(i)];
                b[std::size_t(i)] = dot(df_[std::size_t(si)].data(), f);
                for (int j = 0; j < m; ++j) {
                    a[std::size_t(i * m + j)] = gram_[std::size_t(si * depth_ + order_[std::size_t(j)])];
                }
            }
            if (!solve_small(m, a, b)) {
                // Dependent differences: start the history afresh.
                free_.insert(free_.end(), order_.begin(), order_.end());
                order_.clear();
                std::fill(b.begin(), b.end(), 0.0);
            }
            gamma = b;
        }
        // The slot that keeps this step's x and f.
        int keep = -1;
        bool drop_oldest = false;
        if (!free_.empty()) {
            keep = free_.back();
            free_.pop_back();
        } else if (int(dx_.size()) < depth_) {
            dx_.emplace_back(size_);
            df_.emplace_back(size_);
            keep = int(dx_.size()) - 1;
        } else {
            keep = order_.front();
            drop_oldest = true;
        }
        Complex* keep_x = dx_[std::size_t(keep)].data();
        Complex* keep_f = df_[std::size_t(keep)].data();
        for_each_item(
            threads_, N, std::ptrdiff_t(size_), [] { return 0; },
            [&](int&, std::ptrdiff_t n) {
                const std::size_t o = std::size_t(n) * slice;
                const int h = int(order_.size());
                const Complex* dxs[max_depth];
                const Complex* dfs[max_depth];
                for (int j = 0; j < h; ++j) {
                    dxs[j] = dx_[std::size_t(order_[std::size_t(j)])].data();
                    dfs[j] = df_[std::size_t(order_[std::size_t(j)])].data();
                }
                for (std::size_t i = o; i < o + slice; ++i) {
                    Complex v = x[i] + f[i] * weight_;
                    for (int j = 0; j < h; ++j) {
                        v = v - (dxs[j][i] + dfs[j][i] * weight_) * gamma[std::size_t(j)];
                    }
                    keep_x[i] = x[i];
                    keep_f[i] = f[i];
                    x[i] = v;
                }
            });
        if (drop_oldest) {
            order_.erase(order_.begin());
        }
        pending_ = keep;
    }


private:
    double dot(const Complex* a, const Complex* b) const
    {
        const std::size_t slice = sites(grid_);
        std::vector<double> part(std::size_t(grid_.frequencies), 0.0);
        for_each_item(
            threads_, grid_.frequencies, std::ptrdiff_t(size_), [] { return 0; },
            [&](int&, std::ptrdiff_t n) {
                part[std::size_t(n)] = inner(a + std::size_t(n) * slice, b + std::size_t(n) * slice, slice);
            });
        return ordered_sum(part);
    }

    // Gaussian elimination with partial pivoting; the diagonal is raised by
    // a relative 1e-10 so that nearly dependent differences do not blow the
    // coefficients up. Returns false when the system is singular.
    static bool solve_small(int m, std::vector<double>& a, std::vector<double>& b)
    {
        double scale = 0.0;
        for (int i = 0; i < m; ++i) {
            scale = std::max(scale, a[std::size_t(i * m + i)]);
        }
        if (!(scale > 0.0) || !std::isfinite(scale)) {
            return false;
        }
        for (int i = 0; i < m; ++i) {
            a[std::size_t(i * m + i)] += 1e-10 * scale;
        }
        for (int c = 0; c < m; ++c) {
            int p = c;
            for (int r = c + 1; r < m; ++r) {
                if (std::fabs(a[std::size_t(r * m + c)]) > std::fabs(a[std::size_t(p * m + c)])) {
                    p = r;
                }
            }
            if (a[std::size_t(p * m + c)] == 0.0) {
                return false;
            }
            if (p != c) {
                for (int k = 0; k < m; ++k) {
                    std::swap(a[std::size_t(p * m + k)], a[std::size_t(c * m + k)]);
                }
                std::swap(b[std::size_t(p)], b[std::size_t(c)]);
            }
            for (int r = c + 1; r < m; ++r) {
                const double factor = a[std::size_t(r * m + c)] / a[std::size_t(c * m + c)];
                for (int k = c; k < m; ++k) {
                    a[std::size_t(r * m + k)] -= factor * a[std::size_t(c * m + k)];
                }
                b[std::size_t(r)] -= factor * b[std::size_t(c)];
            }
        }
        for (int r = m - 1; r >= 0; --r) {
            double v = b[std::size_t(r)];
            for (int k = r + 1; k < m; ++k) {
                v -= a[std::size_t(r * m + k)] * b[std::size_t(k)];
            }
            b[std::size_t(r)] = v / a[std::size_t(r * m + r)];
        }
        for (int r = 0; r < m; ++r) {
            if (!std::isfinite(b[std::size_t(r)])) {
                return false;
            }
        }
        return true;
    }

    int depth_;
    double weight_;
    std::size_t size_;
    int threads_;
    Grid grid_;
    std::vector<double> gram_;
    std::vector<int> order_; // storage slots, oldest first
    std::vector<std::vector<Complex>> dx_;
    std::vector<std::vector<Complex>> df_;
    std::vector<int> free_;  // slots holding nothing
    int pending_ = -1;       // the slot holding the previous x and f
};

// ---- one step --------------------------------------------------------------

struct Susceptibility {
    double chi_max;
    int chi_max_site;
};

Susceptibility largest_static(const Grid& g, const double* chi_qm)
{
    Susceptibility r{chi_qm[0], 0};
    for (std::size_t s = 1; s < sites(g); ++s) {
        if (chi_qm[s] > r.chi_max) {
            r = {chi_qm[s], int(s)};
        }
    }
    return r;
}

// The U of the RPA denominators: U, or the held value when U max chi0(q, 0)
// reaches the limit.
double effective_interaction(double U, double chi_max, double limit)
{
    if (chi_max > 0.0 && U * chi_max >= limit) {
        return limit / chi_max;
    }
    return U;
}

// G(r, tau), chi0(r, tau) and chi0(q, i nu_m) from the current G.
void bubble_of(const detail::TimeTransforms& tt, Workspace& w)
{
    detail::to_time_fermion(tt, w.xi.data(), w.g.data(), w.g_rt.data());
    detail::bubble(tt, w.g_rt.data(), w.work_rt.data());
    detail::to_frequency_boson(tt, w.work_rt.data(), w.chi_qm.data());
}

// The charge denominator 1 + U' chi0 is held at 1 - limit as well should a
// rounding error make chi0 negative enough to reach it.
double bracket(double U, double Ue, double chi, double limit)
{
    const double spin = 1.0 - Ue * chi;
    const double charge = std::max(1.0 + Ue * chi, 1.0 - limit);
    return U * U * Ue * chi * chi * (1.5 / spin - 0.5 / charge);
}

// Sigma' (into w.g) from chi0(q, i nu_m) and G(r, tau); chi_qm is overwritten.
// chi0(r, tau) is formed again from G(r, tau), by the same product as in
// bubble(), rather than kept in a field of its own.
void self_energy_of(const detail::TimeTransforms& tt, double U, double Ue, double limit, Workspace& w)
{
    const Grid& g = tt.grid;
    const std::size_t ns = sites(g);
    for_each_item(
        tt.threads, g.frequencies, std::ptrdiff_t(frequency_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t m) {
            double* c = w.chi_qm.data() + std::size_t(m) * ns;
            for (std::size_t s = 0; s < ns; ++s) {
                c[s] = bracket(U, Ue, c[s], limit);
            }
        });
    detail::to_time_boson(tt, w.chi_qm.data(), w.work_rt.data());
    const double u2 = U * U;
    const int L = g.side;
    const int two_n = 2 * g.frequencies;
    for_each_item(
        tt.threads, two_n + 1, std::ptrdiff_t(time_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t l) {
            const double* a = w.g_rt.data() + std::size_t(l) * ns;
            const double* b = w.g_rt.data() + std::size_t(two_n - l) * ns;
            double* v = w.work_rt.data() + std::size_t(l) * ns;
            for (int x = 0; x < L; ++x) {
                const int mx = (L - x) % L;
                for (int y = 0; y < L; ++y) {
                    const int my = (L - y) % L;
                    const std::size_t s = std::size_t(x) * L + y;
                    const double chi = a[s] * b[std::size_t(mx) * L + my];
                    v[s] = (v[s] + u2 * chi) * a[s];
                }
            }
        });
    detail::to_frequency_fermion(tt, w.work_rt.data(), w.g.data());
}

// |Sigma' - Sigma|_1 / |Sigma'|_1 (0 when both vanish); f <- Sigma' - Sigma.
double residual_into(const Grid& g, const std::vector<Complex>& sigma, Complex* fresh, int threads)
{
    const std::size_t ns = sites(g);
    std::vector<double> change(std::size_t(g.frequencies), 0.0);
    std::vector<double> size(std::size_t(g.frequencies), 0.0);
    for_each_item(
        threads, g.frequencies, std::ptrdiff_t(frequency_values(g)), [] { return 0; },
        [&](int&, std::ptrdiff_t n) {
            const std::size_t o = std::size_t(n) * ns;
            double c = 0.0;
            double a = 0.0;
            for (std::size_t s = o; s < o + ns; ++s) {
                const Complex d = fresh[s] - sigma[s];
                c += std::sqrt(d.re * d.re + d.im * d.im);
                a += std::sqrt(fresh[s].re * fresh[s].re + fresh[s].im * fresh[s].im);
                fresh[s] = d;
            }
            change[std::size_t(n)] = c;
            size[std::size_t(n)] = a;
        });
    const double c = ordered_sum(change);
    const double a = ordered_sum(size);
    if (a == 0.0) {
        return c == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return c / a;
}

std::size_t field_bytes(const Parameters& p, const Settings& s, std::size_t* loop_part)
{
    const std::size_t ns = std::size_t(p.side) * std::size_t(p.side);
    const std::size_t N = std::size_t(std::max(p.frequencies, 0));
    const std::size_t complex_field = ns * N * sizeof(Complex);
    const std::size_t time_field = ns * (2 * N + 1) * sizeof(double);
    const std::size_t boson_field = ns * N * sizeof(double);
    const std::size_t history = s.mixing == Mixing::anderson ? std::size_t(2 * s.anderson_depth) : 0;
    // Sigma and G (which takes Sigma' in turn), the history of Anderson
    // mixing; G and a work field (chi0, then V and Sigma) in time; chi0 (then
    // the bracket) in frequency. The result adds G, chi0, chi_s and chi_c
    // once the history is gone.
    const std::size_t loop = (2 + history) * complex_field + 2 * time_field + boson_field;
    const std::size_t finish = 3 * complex_field + 2 * time_field + 4 * boson_field;
    if (loop_part != nullptr) {
        *loop_part = loop;
    }
    return std::max(loop, finish);
}

void check_memory(const Parameters& p, const Settings& s)
{
    const std::size_t need = field_bytes(p, s, nullptr);
    const std::size_t budget = memory_budget();
    if (need > budget) {
        throw std::length_error("flex solver: L = " + std::to_string(p.side) + ", N = " +
                                std::to_string(p.frequencies) + " needs " + std::to_string(need) + " bytes (" +
                                show(double(need) / double(1 << 30)) + " GiB), more than the " +
                                std::to_string(budget) + " bytes allowed (3/4 of physical memory)");
    }
}

double elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::size_t solver_memory_bytes(const Parameters& parameters, const Settings& settings)
{
    return field_bytes(parameters, settings, nullptr);
}

std::size_t solver_memory_bytes(const Parameters& parameters)
{
    return solver_memory_bytes(parameters, Settings{});
}

Solution solve(const Parameters& parameters, const Settings& settings, const State* start, const Progress& progress)
{
    validate(parameters, settings);
    const Grid grid = make_grid(parameters.side, parameters.frequencies, parameters.temperature);
    check_memory(parameters, settings);
    const auto clock_start = std::chrono::steady_clock::now();
    const int threads = settings.threads;
    const std::size_t nf = frequency_values(grid);
    const std::vector<double> eps = band_energies(grid, parameters.t, parameters.tp);
    const detail::TimeTransforms tt = detail::make_time_transforms(grid, threads);
    const bool fixed_mu = parameters.mu.has_value();
    const double U = parameters.U;

    State state;
    if (start != nullptr) {
        check(start->sigma.size() == nf, "the starting state's Sigma holds " + std::to_string(start->sigma.size()) +
                                             " values, the grid needs " + std::to_string(nf));
        check(std::isfinite(start->mu), "the starting state's mu = " + show(start->mu) + " is not finite");
        // A state read back from a file is outside input: one NaN would
        // spread through every transform and come out as a converged NaN.
        for (std::size_t i = 0; i < nf; ++i) {
            const Complex z = start->sigma[i];
            check(std::isfinite(z.re) && std::isfinite(z.im),
                  "the starting state's Sigma value " + std::to_string(i) + " is not finite");
        }
        state = *start;
    } else {
        state.sigma.assign(nf, Complex{});
        state.mu = 0.0;
    }
    double density = 0.0;
    if (fixed_mu) {
        state.mu = *parameters.mu;
        density = density_at(grid, eps, state.mu, state.sigma, threads).n;
    } else {
        const MuResult r =
            solve_mu(grid, eps, *parameters.density, state.mu, state.sigma, settings.density_tolerance, threads);
        state.mu = r.mu;
        density = r.density;
    }

    Workspace w;
    w.xi.resize(sites(grid));
    w.g.resize(nf);
    w.g_rt.resize(time_values(grid));
    w.work_rt.resize(time_values(grid));
    w.chi_qm.resize(nf);

    Solution sol;
    sol.parameters = parameters;
    sol.grid = grid;
    sol.stop_reason = "iteration limit";
    {
        AndersonMixer anderson(settings.anderson_depth, settings.mixing_weight, nf, threads, grid);
        const int first = state.history.empty() ? 1 : state.history.back().iteration + 1;
        for (int it = 0; it < settings.max_iterations; ++it) {
            set_xi(eps, state.mu, w.xi);
            build_propagator(grid, w.xi, state.sigma, w.g.data(), threads);
            bubble_of(tt, w);
            const Susceptibility top = largest_static(grid, w.chi_qm.data());
            const double Ue = effective_interaction(U, top.chi_max, settings.stoner_limit);
            self_energy_of(tt, U, Ue, settings.stoner_limit, w);
            const double residual = residual_into(grid, state.sigma, w.g.data(), threads);
            const bool converged = residual < settings.tolerance;
            if (converged) {
                for (std::size_t i = 0; i < nf; ++i) {
                    state.sigma[i] += w.g[i]; // the map's own output, Sigma + (Sigma' - Sigma)
                }
            } else if (settings.mixing == Mixing::anderson) {
                anderson.mix(state.sigma, w.g.data());
            } else {
                for (std::size_t i = 0; i < nf; ++i) {
                    state.sigma[i] += w.g[i] * settings.mixing_weight;
                }
            }
            if (fixed_mu) {
                density = density_at(grid, eps, state.mu, state.sigma, threads).n;
            } else {
                const MuResult r = solve_mu(grid, eps, *parameters.density, state.mu, state.sigma,
                                            settings.density_tolerance, threads);
                state.mu = r.mu;
                density = r.density;
            }
            const IterationRecord record{first + it,       residual, state.mu, density, U * top.chi_max, Ue,
                                         elapsed(clock_start)};
            state.history.push_back(record);
            sol.iterations = it + 1;
            // The caller sees every iteration, the last one too.
            const bool go_on = !progress || progress(record, state);
            if (converged) {
                // A fixed point reached with the interaction held is not the
                // solution at U: it is reported, but not as converged.
                sol.converged = Ue == U;
                sol.stop_reason = sol.converged ? "converged" : "held at the Stoner limit";
                break;
            }
            if (!go_on) {
                sol.stop_reason = "stopped by caller";
                break;
            }
        }
    }
    // The reported quantities of the final Sigma and mu.
    set_xi(eps, state.mu, w.xi);
    build_propagator(grid, w.xi, state.sigma, w.g.data(), threads);
    bubble_of(tt, w);
    const Susceptibility top = largest_static(grid, w.chi_qm.data());
    const double Ue = effective_interaction(U, top.chi_max, settings.stoner_limit);
    sol.mu = state.mu;
    sol.density = density;
    sol.hartree = U * density / 2.0;
    sol.stoner = U * top.chi_max;
    sol.effective_U = Ue;
    sol.chi0.assign(w.chi_qm.begin(), w.chi_qm.end());
    w.chi_qm = {};
    w.work_rt = {};
    w.g_rt = {};
    sol.chi_s.resize(nf);
    sol.chi_c.resize(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const double c = sol.chi0[i];
        sol.chi_s[i] = c / (1.0 - Ue * c);
        sol.chi_c[i] = c / std::max(1.0 + Ue * c, 1.0 - settings.stoner_limit);
    }
    const Susceptibility spin = largest_static(grid, sol.chi_s.data());
    sol.chi_s_max = spin.chi_max;
    sol.chi_s_max_site = spin.chi_max_site;
    sol.g.assign(w.g.begin(), w.g.end());
    w.g = {};
    sol.sigma = std::move(state.sigma);
    sol.history = std::move(state.history);
    return sol;
}

State warm_start(const Solution& previous, const Parameters& next)
{
    check(next.side == previous.grid.side, "a warm start keeps the lattice: side " + std::to_string(next.side) +
                                               " differs from the previous " + std::to_string(previous.grid.side));
    const Grid to = make_grid(next.side, next.frequencies, next.temperature);
    const Grid& from = previous.grid;
    const std::size_t ns = sites(to);
    check(previous.sigma.size() == frequency_values(from), "the previous solution holds no self-energy");
    State s;
    s.mu = previous.mu;
    s.sigma.assign(frequency_values(to), Complex{});
    const int last = from.frequencies - 1;
    // w_n of the new grid as a fractional index x of the old one,
    // w = (2x + 1) pi / beta_old; on the same temperature x = n exactly.
    const double ratio = from.beta / to.beta;
    for (int n = 0; n < to.frequencies; ++n) {
        const double x = ((2 * n + 1) * ratio - 1.0) / 2.0;
        Complex* out = s.sigma.data() + std::size_t(n) * ns;
        if (x <= 0.0) {
            std::copy_n(previous.sigma.data(), ns, out);
        } else if (x >= last) {
            // the tail: Re Sigma ~ 1/w^2, Im Sigma ~ 1/w
            const Complex* in = previous.sigma.data() + std::size_t(last) * ns;
            const double r = (2.0 * last + 1.0) / (2.0 * x + 1.0);
            for (std::size_t k = 0; k < ns; ++k) {
                out[k] = Complex{in[k].re * r * r, in[k].im * r};
            }
        } else {
            // linear in w between the neighbouring frequencies of the old grid
            const int j = std::min(int(std::floor(x)), last - 1);
            const double u = x - j;
            const Complex* a = previous.sigma.data() + std::size_t(j) * ns;
            const Complex* b = a + ns;
            for (std::size_t k = 0; k < ns; ++k) {
                out[k] = a[k] * (1.0 - u) + b[k] * u;
            }
        }
    }
    return s;
}

} // namespace numcore::flex
