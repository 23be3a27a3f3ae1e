#include "numcore/flex/strategies.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numcore/flex/big_buffer.hpp"
#include "numcore/flex/dense_solve.hpp"
#include "numcore/flex/parallel.hpp"

namespace numcore::flex {

using detail::for_each_item;

void LinearMixer::mix(std::vector<Complex>& sigma, std::span<const Complex> residual)
{
    for (std::size_t i = 0; i < sigma.size(); ++i) {
        sigma[i] += residual[i] * weight_;
    }
}

// Storage: at most `depth` slots of (dx, df). The slot `pending` holds the
// previous step's x and f as they were; this step turns them into the newest
// differences in place and adds the slot to the history: df holds dF, dx
// holds dX + w dF, the only combination in which dX enters the mixed x (the
// same value the mix would form from dX and dF, formed once). The storage for this
// step's x and f is a free slot, or else the oldest history slot, overwritten
// element by element right after the update has read it and dropped from the
// history (the next step brings the count back to `depth`). The Gram matrix
// of the dF_i is kept and only the new row computed.
struct AndersonMixer::History {
    int depth;
    double weight;
    FieldShape shape;
    std::size_t size;
    int threads;
    std::vector<double> gram;
    std::vector<int> order; // storage slots, oldest first
    // First written by mix()'s last loop, spread over the threads.
    std::vector<detail::BigArray<Complex>> dx;
    std::vector<detail::BigArray<Complex>> df;
    std::vector<int> free; // slots holding nothing
    int pending = -1;      // the slot holding the previous x and f

    // out[j] = Re <a, b[j]> for every j, in one pass over the fields (one
    // parallel loop, `a` read once): each product summed slice by slice, the
    // slices' sums added in slice order.
    std::vector<double> dots(const Complex* a, const std::vector<const Complex*>& b) const
    {
        const std::size_t slice = shape.sites;
        const std::size_t slices = shape.fermion_slices;
        const std::size_t count = b.size();
        std::vector<double> part(count * slices, 0.0);
        for_each_item(threads, std::ptrdiff_t(slices), std::ptrdiff_t(size * (count + 1)), [&](std::ptrdiff_t n) {
            const Complex* x = a + std::size_t(n) * slice;
            for (std::size_t j = 0; j < count; ++j) {
                const Complex* y = b[j] + std::size_t(n) * slice;
                double s = 0.0;
                for (std::size_t i = 0; i < slice; ++i) {
                    s += x[i].re * y[i].re + x[i].im * y[i].im;
                }
                part[j * slices + std::size_t(n)] = s;
            }
        });
        std::vector<double> out(count, 0.0);
        for (std::size_t j = 0; j < count; ++j) {
            out[j] = detail::ordered_sum(std::vector<double>(part.begin() + std::ptrdiff_t(j * slices),
                                                             part.begin() + std::ptrdiff_t((j + 1) * slices)));
        }
        return out;
    }

    // The Anderson coefficients: the Gram system, its diagonal raised by a
    // relative 1e-10 so that nearly dependent differences do not blow the
    // coefficients up. False when singular.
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
        if (!detail::dense_solve(m, a.data(), b.data(), detail::SingularPivot::fail)) {
            return false;
        }
        for (int r = 0; r < m; ++r) {
            if (!std::isfinite(b[std::size_t(r)])) {
                return false;
            }
        }
        return true;
    }
};

AndersonMixer::AndersonMixer(int depth, double weight, const FieldShape& shape, int threads)
    : h_(std::make_unique<History>())
{
    depth = std::clamp(depth, 1, max_depth);
    h_->depth = depth;
    h_->weight = weight;
    h_->shape = shape;
    h_->size = shape.fermion_values();
    h_->threads = threads;
    h_->gram.assign(std::size_t(depth * depth), 0.0);
}

AndersonMixer::~AndersonMixer() = default;

void AndersonMixer::mix(std::vector<Complex>& x, std::span<const Complex> residual)
{
    History& h = *h_;
    const Complex* f = residual.data();
    const std::size_t slice = h.shape.sites;
    const auto slices = std::ptrdiff_t(h.shape.fermion_slices);
    const int m_before = int(h.order.size());
    std::vector<double> b; // the right-hand side <f, dF_j>, j in h.order
    if (h.pending >= 0) {
        // One pass: the newest differences in place, then, slice by slice,
        // the Gram row <dF_new, dF_j> and the right-hand side <f, dF_j> for
        // the whole history (the new slot included). Each product is summed
        // slice by slice in site order and the slices' sums in slice order,
        // as History::dots() sums them.
        const int slot = h.pending;
        const double weight = h.weight;
        h.order.push_back(slot);
        h.pending = -1;
        const std::size_t count = h.order.size();
        const std::size_t nslices = std::size_t(slices);
        Complex* dx = h.dx[std::size_t(slot)].data();
        Complex* df = h.df[std::size_t(slot)].data();
        std::vector<const Complex*> others;
        for (int j : h.order) {
            others.push_back(h.df[std::size_t(j)].data());
        }
        std::vector<double> row_part(count * nslices, 0.0);
        std::vector<double> rhs_part(count * nslices, 0.0);
        for_each_item(h.threads, slices, std::ptrdiff_t(h.size * (count + 2)), [&](std::ptrdiff_t n) {
            const std::size_t o = std::size_t(n) * slice;
            for (std::size_t i = o; i < o + slice; ++i) {
                const Complex d = f[i] - df[i];
                df[i] = d;
                dx[i] = (x[i] - dx[i]) + d * weight;
            }
            for (std::size_t j = 0; j < count; ++j) {
                const Complex* y = others[j] + o;
                const Complex* d = df + o;
                const Complex* r = f + o;
                double sd = 0.0;
                double sr = 0.0;
                for (std::size_t i = 0; i < slice; ++i) {
                    sd += d[i].re * y[i].re + d[i].im * y[i].im;
                    sr += r[i].re * y[i].re + r[i].im * y[i].im;
                }
                row_part[j * nslices + std::size_t(n)] = sd;
                rhs_part[j * nslices + std::size_t(n)] = sr;
            }
        });
        b.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            const int j = h.order[k];
            double row = 0.0;
            double rhs = 0.0;
            for (std::size_t n = 0; n < nslices; ++n) {
                row += row_part[k * nslices + n];
                rhs += rhs_part[k * nslices + n];
            }
            h.gram[std::size_t(slot * h.depth + j)] = row;
            h.gram[std::size_t(j * h.depth + slot)] = row;
            b[k] = rhs;
        }
    }
    const int m = int(h.order.size());
    std::vector<double> gamma(std::size_t(m), 0.0);
    if (m > 0) {
        std::vector<double> a(std::size_t(m * m));
        if (m == m_before) {
            // no new differences this step: the right-hand side alone
            std::vector<const Complex*> history;
            for (int i = 0; i < m; ++i) {
                history.push_back(h.df[std::size_t(h.order[std::size_t(i)])].data());
            }
            b = h.dots(f, history);
        }
        for (int i = 0; i < m; ++i) {
            const int si = h.order[std::size_t(i)];
            for (int j = 0; j < m; ++j) {
                a[std::size_t(i * m + j)] = h.gram[std::size_t(si * h.depth + h.order[std::size_t(j)])];
            }
        }
        if (!History::solve_small(m, a, b)) {
            // Dependent differences: start the history afresh.
            h.free.insert(h.free.end(), h.order.begin(), h.order.end());
            h.order.clear();
            std::fill(b.begin(), b.end(), 0.0);
        }
        gamma = b;
    }
    // The slot that keeps this step's x and f.
    int keep = -1;
    bool drop_oldest = false;
    if (!h.free.empty()) {
        keep = h.free.back();
        h.free.pop_back();
    } else if (int(h.dx.size()) < h.depth) {
        h.dx.emplace_back(h.size);
        h.df.emplace_back(h.size);
        keep = int(h.dx.size()) - 1;
    } else {
        keep = h.order.front();
        drop_oldest = true;
    }
    Complex* keep_x = h.dx[std::size_t(keep)].data();
    Complex* keep_f = h.df[std::size_t(keep)].data();
    const double weight = h.weight;
    for_each_item(h.threads, slices, std::ptrdiff_t(h.size), [&](std::ptrdiff_t n) {
        const std::size_t o = std::size_t(n) * slice;
        const int count = int(h.order.size());
        const Complex* steps[max_depth];
        for (int j = 0; j < count; ++j) {
            steps[j] = h.dx[std::size_t(h.order[std::size_t(j)])].data();
        }
        for (std::size_t i = o; i < o + slice; ++i) {
            Complex v = x[i] + f[i] * weight;
            for (int j = 0; j < count; ++j) {
                v = v - steps[j][i] * gamma[std::size_t(j)];
            }
            keep_x[i] = x[i];
            keep_f[i] = f[i];
            x[i] = v;
        }
    });
    if (drop_oldest) {
        h.order.erase(h.order.begin());
    }
    h.pending = keep;
}

MuResult newton_bisection_mu(const Representation& rep, std::span<const double> eps, double target, double mu0,
                             std::span<const Complex> sigma, double tolerance)
{
    double mu = mu0;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    double cap = 1.0;
    DensityValue v = rep.density(eps, mu, sigma);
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
        v = rep.density(eps, mu, sigma);
    }
    return {mu, v.n};
}

double MovingHold::next(double limit, double stoner)
{
    if (secant_ == HoldSecant::inverse_distance) {
        return next_inverse(limit, stoner);
    }
    const double distance = 1.0 - limit;
    const double gap = stoner - limit;
    const double log_distance = std::log(distance);
    double next = final_;
    if (gap > release * distance) {
        double shrink = 2.0;
        if (last_gap_ > 0.0 && log_distance < last_log_distance_) {
            const double slope = (gap - last_gap_) / (log_distance - last_log_distance_);
            if (slope > 0.0) {
                // ln d where the secant of the gap reaches 0, half of the way.
                shrink = std::exp(0.5 * gap / slope);
            }
        }
        shrink = std::clamp(shrink, 1.25, 4.0);
        next = std::clamp(1.0 - distance / shrink, limit, final_);
    }
    last_log_distance_ = log_distance;
    last_gap_ = gap;
    return next;
}

double MovingHold::next_inverse(double limit, double stoner)
{
    const double distance = 1.0 - limit;
    const double gap = stoner - limit;
    const double inverse = 1.0 / distance;
    double next = 0.0;
    if (gap <= near * distance) {
        // The guard: half way from the held Stoner factor to 1.
        next = std::clamp(1.0 - 0.5 * (1.0 - stoner), limit, final_);
    } else {
        double shrink = 2.0;
        if (last_gap_ > 0.0 && inverse > last_inverse_distance_) {
            const double slope = (gap - last_gap_) / (inverse - last_inverse_distance_);
            if (slope < 0.0) {
                // 1 / d where the secant of the gap reaches 0, the whole way.
                shrink = (inverse - gap / slope) / inverse;
            }
        }
        shrink = std::min(shrink, 4.0);
        next = shrink > 1.0 ? std::clamp(1.0 - distance / shrink, limit, final_) : limit;
    }
    last_inverse_distance_ = inverse;
    last_gap_ = gap;
    return next;
}

StopRule residual_below(double tolerance)
{
    return [tolerance](double residual) { return residual < tolerance; };
}

} // namespace numcore::flex
