#include "numcore/dlr/dlr_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "numcore/flex/grid.hpp"

namespace numcore::dlr {

namespace {

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void require(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::invalid_argument("dlr solver: " + what);
    }
}

struct MuResult {
    double mu;
    double density;
};

// Newton on n(mu) = target; once bracketed, a step leaving the bracket is
// replaced by bisection; before that, steps are capped and the cap doubles.
MuResult solve_mu(const FlexNodes& f, std::span<const double> eps, double target, double mu0,
                  std::span<const Complex> sigma, double tolerance)
{
    double mu = mu0;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    double cap = 1.0;
    Density v = density(f, eps, mu, sigma);
    for (int step = 0; step < 400; ++step) {
        const double miss = v.n - target;
        if (std::fabs(miss) <= tolerance) {
            break;
        }
        (miss < 0.0 ? lo : hi) = mu;
        double next = v.slope > 0.0 ? mu - miss / v.slope : std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(lo) && std::isfinite(hi)) {
            if (!(next > lo && next < hi)) {
                next = 0.5 * (lo + hi);
            }
            if (hi - lo <= 4.0 * std::numeric_limits<double>::epsilon() * (1.0 + std::fabs(mu))) {
                break;
            }
        } else {
            if (!std::isfinite(next)) {
                next = miss < 0.0 ? mu + cap : mu - cap;
            }
            next = std::clamp(next, mu - cap, mu + cap);
            cap *= 2.0;
        }
        mu = next;
        v = density(f, eps, mu, sigma);
    }
    return {mu, v.n};
}

double dot(const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s += a[i].re * b[i].re + a[i].im * b[i].im;
    }
    return s;
}

// Gaussian elimination with partial pivoting on a small system, the
// diagonal raised by a relative 1e-10; false when singular.
bool solve_small(int m, std::vector<double> a, std::vector<double>& b)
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
        for (int i = c + 1; i < m; ++i) {
            if (std::fabs(a[std::size_t(i * m + c)]) > std::fabs(a[std::size_t(p * m + c)])) {
                p = i;
            }
        }
        if (a[std::size_t(p * m + c)] == 0.0) {
            return false;
        }
        for (int k = 0; k < m; ++k) {
            std::swap(a[std::size_t(p * m + k)], a[std::size_t(c * m + k)]);
        }
        std::swap(b[std::size_t(p)], b[std::size_t(c)]);
        for (int i = c + 1; i < m; ++i) {
            const double q = a[std::size_t(i * m + c)] / a[std::size_t(c * m + c)];
            for (int k = c; k < m; ++k) {
                a[std::size_t(i * m + k)] -= q * a[std::size_t(c * m + k)];
            }
            b[std::size_t(i)] -= q * b[std::size_t(c)];
        }
    }
    for (int i = m - 1; i >= 0; --i) {
        double v = b[std::size_t(i)];
        for (int k = i + 1; k < m; ++k) {
            v -= a[std::size_t(i * m + k)] * b[std::size_t(k)];
        }
        b[std::size_t(i)] = v / a[std::size_t(i * m + i)];
    }
    return std::all_of(b.begin(), b.end(), [](double x) { return std::isfinite(x); });
}

// Anderson (Pulay) mixing: with residuals F = Sigma' - Sigma, gamma
// minimises |F - sum gamma_j dF_j| over the last `depth` differences and
//   Sigma <- Sigma + a F - sum gamma_j (dSigma_j + a dF_j).
class Anderson {
public:
    Anderson(int depth, double weight) : depth_(depth), weight_(weight) {}

    void mix(std::vector<Complex>& x, const std::vector<Complex>& f)
    {
        if (!last_x_.empty()) {
            std::vector<Complex> dx(x.size()), df(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                dx[i] = x[i] - last_x_[i];
                df[i] = f[i] - last_f_[i];
            }
            dx_.push_back(std::move(dx));
            df_.push_back(std::move(df));
            if (int(dx_.size()) > depth_) {
                dx_.erase(dx_.begin());
                df_.erase(df_.begin());
            }
        }
        last_x_ = x;
        last_f_ = f;
        const int m = int(df_.size());
        std::vector<double> gamma(std::size_t(m), 0.0);
        if (m > 0) {
            std::vector<double> a(std::size_t(m * m));
            for (int i = 0; i < m; ++i) {
                gamma[std::size_t(i)] = dot(df_[std::size_t(i)], f);
                for (int j = 0; j < m; ++j) {
                    a[std::size_t(i * m + j)] = dot(df_[std::size_t(i)], df_[std::size_t(j)]);
                }
            }
            if (!solve_small(m, a, gamma)) {
                dx_.clear();
                df_.clear();
                gamma.assign(0, 0.0);
            }
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            Complex v = x[i] + f[i] * weight_;
            for (std::size_t j = 0; j < gamma.size(); ++j) {
                v = v - (dx_[j][i] + df_[j][i] * weight_) * gamma[j];
            }
            x[i] = v;
        }
    }

private:
    int depth_;
    double weight_;
    std::vector<Complex> last_x_, last_f_;
    std::vector<std::vector<Complex>> dx_, df_;
};

} // namespace

StepWork make_step_work(const FlexNodes& f)
{
    const std::size_t nv = node_values(f);
    StepWork w;
    w.xi.resize(sites(f));
    w.g.resize(nv);
    w.g_rt.resize(nv);
    w.g_reflected.resize(nv);
    w.chi0_rt.resize(nv);
    w.chi_qm.resize(nv);
    w.b_rt.resize(nv);
    w.sigma_rt.resize(nv);
    return w;
}

StepResult flex_step(const FlexNodes& f, std::span<const double> eps, double mu, double U, double stoner_limit,
                     std::span<const Complex> sigma, std::span<Complex> sigma_out, StepWork& w)
{
    for (std::size_t s = 0; s < w.xi.size(); ++s) {
        w.xi[s] = eps[s] - mu;
    }
    dyson(f, w.xi, sigma, w.g);
    propagator_to_time(f, w.xi, w.g, w.g_rt, w.g_reflected);
    bubble_in_time(f, w.g_rt, w.g_reflected, w.chi0_rt);
    boson_time_to_frequency(f, w.chi0_rt, w.chi_qm);
    const StaticMaximum top = static_maximum(f, w.chi_qm);
    const double Ue = top.value > 0.0 && U * top.value >= stoner_limit ? stoner_limit / top.value : U;
    std::vector<double> bracket(w.chi_qm);
    interaction_bracket(f, U, Ue, stoner_limit, bracket);
    boson_frequency_to_time(f, bracket, w.b_rt);
    self_energy_in_time(f, U, w.b_rt, w.chi0_rt, w.g_rt, w.sigma_rt);
    fermion_time_to_frequency(f, w.sigma_rt, sigma_out);
    return {U * top.value, Ue};
}

Solution solve(const flex::Parameters& p, const SolverSettings& s)
{
    require(std::isfinite(p.U) && p.U >= 0.0, "U = " + show(p.U) + " is not a finite number >= 0");
    require(p.density.has_value() != p.mu.has_value(), "exactly one of density and mu must be set");
    require(!p.density || (*p.density > 0.0 && *p.density < 2.0), "the density is not in (0, 2)");
    require(s.tolerance > 0.0 && s.max_iterations >= 1, "tolerance or max_iterations out of range");
    require(s.mixing_weight > 0.0 && s.mixing_weight <= 1.0, "mixing_weight = " + show(s.mixing_weight));
    require(s.anderson_depth >= 0 && s.anderson_depth <= 20, "anderson_depth = " + std::to_string(s.anderson_depth));
    require(s.stoner_limit > 0.0 && s.stoner_limit < 1.0, "stoner_limit = " + show(s.stoner_limit));
    const flex::Grid grid = flex::make_grid(p.side, 2, p.temperature);
    const std::vector<double> eps = flex::band_energies(grid, p.t, p.tp);
    const double width = *std::max_element(eps.begin(), eps.end()) - *std::min_element(eps.begin(), eps.end());
    const double omega_max = s.omega_max > 0.0 ? s.omega_max : default_omega_max(std::max(width, 1e-3));
    const FlexNodes f = make_flex_nodes(p.side, p.temperature, omega_max, s.eps, s.threads);
    const std::size_t nv = node_values(f);

    Solution sol;
    sol.lambda = f.beta * omega_max;
    sol.rank = rank(f);
    std::vector<Complex> sigma(nv);
    std::vector<Complex> fresh(nv);
    StepWork w = make_step_work(f);
    double mu = p.mu ? *p.mu : 0.0;
    double n = 0.0;
    auto set_mu = [&] {
        if (p.mu) {
            n = density(f, eps, mu, sigma).n;
        } else {
            const MuResult m = solve_mu(f, eps, *p.density, mu, sigma, s.density_tolerance);
            mu = m.mu;
            n = m.density;
        }
    };
    set_mu();
    Anderson anderson(s.anderson_depth, s.mixing_weight);
    sol.stop_reason = "iteration limit";
    for (int it = 0; it < s.max_iterations; ++it) {
        const StepResult step = flex_step(f, eps, mu, p.U, s.stoner_limit, sigma, fresh, w);
        double change = 0.0;
        double size = 0.0;
        for (std::size_t i = 0; i < nv; ++i) {
            const Complex d = fresh[i] - sigma[i];
            change += std::sqrt(d.re * d.re + d.im * d.im);
            size += std::sqrt(fresh[i].re * fresh[i].re + fresh[i].im * fresh[i].im);
            fresh[i] = d;
        }
        const double residual = size == 0.0 ? (change == 0.0 ? 0.0 : 1.0) : change / size;
        sol.residuals.push_back(residual);
        sol.iterations = it + 1;
        const bool done = residual < s.tolerance;
        if (done) {
            for (std::size_t i = 0; i < nv; ++i) {
                sigma[i] += fresh[i];
            }
        } else if (s.anderson_depth > 0) {
            anderson.mix(sigma, fresh);
        } else {
            for (std::size_t i = 0; i < nv; ++i) {
                sigma[i] += fresh[i] * s.mixing_weight;
            }
        }
        set_mu();
        if (done) {
            sol.converged = step.effective_U == p.U;
            sol.stop_reason = sol.converged ? "converged" : "held at the Stoner limit";
            break;
        }
    }
    // the reported quantities of the final Sigma and mu
    const StepResult last = flex_step(f, eps, mu, p.U, s.stoner_limit, sigma, fresh, w);
    if (sol.converged && last.effective_U != p.U) {
        sol.converged = false;
        sol.stop_reason = "held at the Stoner limit";
    }
    sol.mu = mu;
    sol.density = n;
    sol.stoner = last.stoner;
    sol.effective_U = last.effective_U;
    const double* c = w.chi_qm.data() + std::size_t(f.basis.boson_static) * sites(f);
    sol.chi_s_max = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < sites(f); ++q) {
        const double chi_s = c[q] / (1.0 - last.effective_U * c[q]);
        if (chi_s > sol.chi_s_max) {
            sol.chi_s_max = chi_s;
            sol.chi_s_max_site = int(q);
        }
    }
    sol.sigma = std::move(sigma);
    sol.chi0 = std::move(w.chi_qm);
    return sol;
}

} // namespace numcore::dlr
