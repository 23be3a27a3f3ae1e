#include "numcore/eliashberg/leading_eigen.hpp"

#include "numcore/flex/dense_solve.hpp"
#include "numcore/flex/parallel.hpp"

#include <algorithm>
#include <complex>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace numcore::eliashberg::detail {

using flex::detail::for_each_chunk;
using flex::detail::sum_over_chunks;

namespace {

using Vector = std::vector<double>;

double dot(int threads, std::span<const double> a, std::span<const double> b)
{
    return sum_over_chunks(threads, a.size(), [&](std::size_t begin, std::size_t end) {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            sum += a[i] * b[i];
        }
        return sum;
    });
}

double norm(int threads, std::span<const double> a) { return std::sqrt(dot(threads, a, a)); }

void scale(int threads, std::span<double> a, double c)
{
    for_each_chunk(threads, a.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            a[i] *= c;
        }
    });
}

// sum_j y[j] basis[j], in the order of j.
void combine(int threads, const std::vector<Vector>& basis, std::span<const double> y, std::span<double> out)
{
    for_each_chunk(threads, out.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            out[i] = 0.0;
        }
        for (std::size_t j = 0; j < basis.size(); ++j) {
            const double* b = basis[j].data();
            const double c = y[j];
            for (std::size_t i = begin; i < end; ++i) {
                out[i] += c * b[i];
            }
        }
    });
}

// Classical Gram-Schmidt, twice: once is not enough when t is nearly in the
// span of the basis (which is the normal case near convergence).
void orthogonalise(int threads, const std::vector<Vector>& basis, std::span<double> t)
{
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> c(basis.size());
        for (std::size_t j = 0; j < basis.size(); ++j) {
            c[j] = dot(threads, basis[j], t);
        }
        // t -= sum_j c[j] basis[j] in one sweep over memory, j in order.
        for_each_chunk(threads, t.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = 0; j < basis.size(); ++j) {
                const double* b = basis[j].data();
                for (std::size_t i = begin; i < end; ++i) {
                    t[i] -= c[j] * b[i];
                }
            }
        });
    }
}

// Solves (h - shift) z = y for a small dense m x m matrix, Gaussian
// elimination with partial pivoting. An exactly singular pivot is replaced by
// a tiny one: the shift is then an eigenvalue and z is its eigenvector.
Vector shifted_solve(int m, const Vector& h, double shift, const Vector& y)
{
    Vector a(h);
    Vector z(y);
    double scale_h = 0.0;
    for (double v : h) {
        scale_h = std::max(scale_h, std::fabs(v));
    }
    const double tiny = std::max(scale_h, std::fabs(shift)) * std::numeric_limits<double>::epsilon() + 1e-300;
    for (int i = 0; i < m; ++i) {
        a[std::size_t(i) * m + i] -= shift;
    }
    flex::detail::dense_solve(m, a.data(), z.data(), flex::detail::SingularPivot::replace, tiny);
    return z;
}

struct Ritz {
    double value;
    double spread;             // largest |eigenvalue| of the symmetric part: the operator's scale
    Vector y;                  // coefficients of the Ritz vector, unit length
    std::vector<Vector> next;  // following eigenvectors of the symmetric part, for a thick restart
};

// The leading Ritz pair of the projected matrix h (m x m, row-major).
Ritz leading_ritz(int m, const Vector& h, int keep)
{
    Vector sym(std::size_t(m) * m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            sym[std::size_t(i) * m + j] = 0.5 * (h[std::size_t(i) * m + j] + h[std::size_t(j) * m + i]);
        }
    }
    Vector values;
    Vector vectors;
    symmetric_eigen(m, sym, values, vectors);
    auto column = [&](int j) {
        Vector c(m);
        for (int i = 0; i < m; ++i) {
            c[i] = vectors[std::size_t(i) * m + j];
        }
        return c;
    };
    Ritz ritz{values[0], std::max(std::fabs(values.front()), std::fabs(values.back())), column(0), {}};
    for (int j = 1; j < std::min(keep, m); ++j) {
        ritz.next.push_back(column(j));
    }
    if (m == 1) {
        return ritz;
    }

    // Inverse iteration on h itself at the fixed shift of the symmetric Ritz
    // value: h differs from its symmetric part only by the operator's small
    // asymmetry, so the eigenvalue sought is much closer to the shift than any
    // other and a few steps settle it.
    const double gap = values[0] - values[1];
    Vector y = ritz.y;
    bool settled = false;
    for (int step = 0; step < 30; ++step) {
        Vector z = shifted_solve(m, h, values[0], y);
        double zn = 0.0;
        for (double v : z) {
            zn += v * v;
        }
        zn = std::sqrt(zn);
        if (!(zn > 0.0) || !std::isfinite(zn)) {
            break;
        }
        double along = 0.0;
        for (int i = 0; i < m; ++i) {
            along += z[i] * ritz.y[i];
        }
        const double sign = along < 0.0 ? -1.0 : 1.0;
        double change = 0.0;
        for (int i = 0; i < m; ++i) {
            z[i] = sign * z[i] / zn;
            change = std::max(change, std::fabs(z[i] - y[i]));
        }
        y = z;
        if (change < 1e-14) {
            settled = true;
            break;
        }
    }
    if (!settled) {
        return ritz;
    }
    double value = 0.0;
    for (int i = 0; i < m; ++i) {
        double hy = 0.0;
        for (int j = 0; j < m; ++j) {
            hy += h[std::size_t(i) * m + j] * y[j];
        }
        value += y[i] * hy;
    }
    // Keep the refined pair only when it is the continuation of the symmetric
    // one, not a jump to another eigenvalue.
    if (std::isfinite(value) && std::fabs(value - values[0]) < 0.5 * gap) {
        ritz.value = value;
        ritz.y = y;
    }
    return ritz;
}

// The unit vector of h at the real eigenvalue `value`: two steps of inverse
// iteration at that shift from a fixed start, so the result is the same bits
// every run. Empty when the solve breaks down.
Vector inverse_iteration_vector(int m, const Vector& h, double value)
{
    Vector y(std::size_t(m), 1.0 / std::sqrt(double(m)));
    for (int step = 0; step < 3; ++step) {
        Vector z = shifted_solve(m, h, value, y);
        double zn = 0.0;
        for (double e : z) {
            zn += e * e;
        }
        zn = std::sqrt(zn);
        if (!(zn > 0.0) || !std::isfinite(zn)) {
            return {};
        }
        // A fixed sign: the largest component positive.
        int big = 0;
        for (int i = 1; i < m; ++i) {
            if (std::fabs(z[i]) > std::fabs(z[big])) {
                big = i;
            }
        }
        const double sign = z[big] < 0.0 ? -1.0 : 1.0;
        for (int i = 0; i < m; ++i) {
            y[i] = sign * z[i] / zn;
        }
    }
    return y;
}

// The leading Ritz pair of a projected matrix h that need not be nearly
// symmetric: its eigenvalue of largest real part among the real ones.
// Falls back to the symmetric part's pair when h's eigenvalues are not found.
Ritz leading_ritz_general(int m, const Vector& h, int keep)
{
    const std::vector<std::complex<double>> values = general_eigenvalues(m, h);
    if (values.empty()) {
        return leading_ritz(m, h, keep);
    }
    double spread = 0.0;
    for (const std::complex<double>& v : values) {
        spread = std::max(spread, std::abs(v));
    }
    // Real Ritz values in descending order; a pair whose imaginary part is at
    // rounding level of the scale counts as real.
    std::vector<double> real;
    for (const std::complex<double>& v : values) {
        if (std::fabs(v.imag()) <= 1e-12 * spread) {
            real.push_back(v.real());
        }
    }
    std::sort(real.begin(), real.end(), std::greater<>());
    real.erase(std::unique(real.begin(), real.end()), real.end());
    if (real.empty()) {
        // All in complex pairs (m even): the largest real part, for now.
        double best = -std::numeric_limits<double>::infinity();
        for (const std::complex<double>& v : values) {
            best = std::max(best, v.real());
        }
        real.push_back(best);
    }
    Vector y = inverse_iteration_vector(m, h, real[0]);
    if (y.empty()) {
        return leading_ritz(m, h, keep);
    }
    Ritz ritz{real[0], spread, std::move(y), {}};
    for (std::size_t j = 1; j < real.size() && int(ritz.next.size()) + 1 < std::min(keep, m); ++j) {
        Vector next = inverse_iteration_vector(m, h, real[j]);
        if (!next.empty()) {
            ritz.next.push_back(std::move(next));
        }
    }
    return ritz;
}

} // namespace

std::vector<std::complex<double>> general_eigenvalues(int n, const std::vector<double>& matrix)
{
    using C = std::complex<double>;
    const std::size_t nn = std::size_t(n);
    std::vector<C> a(matrix.begin(), matrix.end());
    auto at = [&](int i, int j) -> C& { return a[std::size_t(i) * nn + std::size_t(j)]; };
    // Householder reduction to upper Hessenberg form (real data stays real).
    for (int k = 0; k + 2 < n; ++k) {
        double alpha = 0.0;
        for (int i = k + 1; i < n; ++i) {
            alpha += std::norm(at(i, k));
        }
        alpha = std::sqrt(alpha);
        if (alpha == 0.0) {
            continue;
        }
        std::vector<C> u(nn, C{});
        const C x0 = at(k + 1, k);
        const C phase = std::abs(x0) > 0.0 ? x0 / std::abs(x0) : C{1.0};
        for (int i = k + 1; i < n; ++i) {
            u[i] = at(i, k);
        }
        u[k + 1] += phase * alpha;
        double un = 0.0;
        for (int i = k + 1; i < n; ++i) {
            un += std::norm(u[i]);
        }
        if (un == 0.0) {
            continue;
        }
        // P = I - 2 u u^H / |u|^2; A = P A P.
        for (int j = 0; j < n; ++j) {
            C d{};
            for (int i = k + 1; i < n; ++i) {
                d += std::conj(u[i]) * at(i, j);
            }
            d *= 2.0 / un;
            for (int i = k + 1; i < n; ++i) {
                at(i, j) -= u[i] * d;
            }
        }
        for (int i = 0; i < n; ++i) {
            C d{};
            for (int j = k + 1; j < n; ++j) {
                d += at(i, j) * u[j];
            }
            d *= 2.0 / un;
            for (int j = k + 1; j < n; ++j) {
                at(i, j) -= d * std::conj(u[j]);
            }
        }
        for (int i = k + 2; i < n; ++i) {
            at(i, k) = C{};
        }
    }
    // Shifted QR by Givens rotations on the active block [lo, hi].
    std::vector<C> values;
    const double eps = std::numeric_limits<double>::epsilon();
    double scale = 0.0;
    for (const C& v : a) {
        scale = std::max(scale, std::abs(v));
    }
    int hi = n - 1;
    int stalled = 0;
    int total = 0;
    std::vector<double> cs(nn);
    std::vector<C> ss(nn);
    while (hi >= 0) {
        int lo = hi;
        while (lo > 0 && std::abs(at(lo, lo - 1)) > eps * (std::abs(at(lo, lo)) + std::abs(at(lo - 1, lo - 1)) + 1e-300 * scale)) {
            --lo;
        }
        if (lo == hi) {
            values.push_back(at(hi, hi));
            --hi;
            stalled = 0;
            continue;
        }
        if (++total > 60 * n) {
            return {};
        }
        // Wilkinson's shift: the eigenvalue of the trailing 2 x 2 nearer its corner.
        const C p = at(hi - 1, hi - 1);
        const C q = at(hi - 1, hi);
        const C r = at(hi, hi - 1);
        const C d = at(hi, hi);
        const C half = 0.5 * (p - d);
        const C root = std::sqrt(half * half + q * r);
        C shift = std::abs(half + root) > std::abs(half - root) ? d - q * r / (half + root)
                                                                 : d - q * r / (half - root);
        if (!std::isfinite(shift.real()) || !std::isfinite(shift.imag())) {
            shift = d;
        }
        if (++stalled % 11 == 0) {
            // An exceptional shift breaks a cycle.
            shift = d + C{0.75 * std::abs(r), 0.25 * std::abs(r)};
        }
        for (int k = lo; k <= hi; ++k) {
            at(k, k) -= shift;
        }
        for (int k = lo; k < hi; ++k) {
            const C x = at(k, k);
            const C y = at(k + 1, k);
            const double rr = std::hypot(std::abs(x), std::abs(y));
            double c = 0.0;
            C s{1.0};
            if (rr == 0.0) {
                c = 1.0;
                s = C{};
            } else if (std::abs(x) == 0.0) {
                s = std::conj(y) / rr;
            } else {
                c = std::abs(x) / rr;
                s = (x / std::abs(x)) * std::conj(y) / rr;
            }
            cs[k] = c;
            ss[k] = s;
            for (int j = k; j < n; ++j) {
                const C u = at(k, j);
                const C v = at(k + 1, j);
                at(k, j) = c * u + s * v;
                at(k + 1, j) = -std::conj(s) * u + c * v;
            }
        }
        for (int k = lo; k < hi; ++k) {
            const double c = cs[k];
            const C s = ss[k];
            for (int i = 0; i <= std::min(k + 2, hi); ++i) {
                const C u = at(i, k);
                const C v = at(i, k + 1);
                at(i, k) = c * u + std::conj(s) * v;
                at(i, k + 1) = -s * u + c * v;
            }
        }
        for (int k = lo; k <= hi; ++k) {
            at(k, k) += shift;
        }
    }
    return values;
}

void symmetric_eigen(int n, std::vector<double> a, std::vector<double>& values, std::vector<double>& vectors)
{
    const std::size_t nn = std::size_t(n);
    vectors.assign(nn * nn, 0.0);
    for (int i = 0; i < n; ++i) {
        vectors[std::size_t(i) * n + i] = 1.0;
    }
    auto at = [&](int i, int j) -> double& { return a[std::size_t(i) * n + j]; };
    double total = 0.0;
    for (double v : a) {
        total += v * v;
    }
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                off += at(p, q) * at(p, q);
            }
        }
        if (off <= 1e-32 * total || off == 0.0) {
            break;
        }
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(p, q);
                if (apq == 0.0) {
                    continue;
                }
                const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(k, p);
                    const double akq = at(k, q);
                    at(k, p) = c * akp - s * akq;
                    at(k, q) = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = at(p, k);
                    const double aqk = at(q, k);
                    at(p, k) = c * apk - s * aqk;
                    at(q, k) = s * apk + c * aqk;
                }
                at(p, q) = 0.0;
                at(q, p) = 0.0;
                for (int k = 0; k < n; ++k) {
                    double& vkp = vectors[std::size_t(k) * n + p];
                    double& vkq = vectors[std::size_t(k) * n + q];
                    const double a0 = vkp;
                    const double b0 = vkq;
                    vkp = c * a0 - s * b0;
                    vkq = s * a0 + c * b0;
                }
            }
        }
    }
    std::vector<int> order(nn);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equal eigenvalues keep their index order: same bits every run.
    std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return at(i, i) > at(j, j); });
    std::vector<double> sorted(nn * nn);
    values.resize(nn);
    for (int j = 0; j < n; ++j) {
        values[j] = at(order[j], order[j]);
        for (int i = 0; i < n; ++i) {
            sorted[std::size_t(i) * n + j] = vectors[std::size_t(i) * n + order[j]];
        }
    }
    vectors = std::move(sorted);
}

EigenResult largest_algebraic_eigenpair(const Operator& apply, std::span<const double> start,
                                        const EigenSettings& settings)
{
    if (!(settings.tolerance > 0.0)) {
        throw std::invalid_argument("eigen-solver: tolerance " + std::to_string(settings.tolerance) +
                                    " is not positive");
    }
    if (settings.max_applications < 1) {
        throw std::invalid_argument("eigen-solver: iteration limit " + std::to_string(settings.max_applications) +
                                    " is below 1");
    }
    if (settings.subspace < 3) {
        throw std::invalid_argument("eigen-solver: subspace " + std::to_string(settings.subspace) +
                                    " is below 3");
    }
    const int threads = flex::detail::thread_count(settings.threads);
    const std::size_t n = start.size();
    const double start_norm = norm(threads, start);
    if (!(start_norm > 0.0) || !std::isfinite(start_norm)) {
        throw std::invalid_argument("eigen-solver: the start vector is zero or not finite");
    }
    // A thick restart keeps this many Ritz vectors.
    const int keep = std::min(4, settings.subspace - 1);

    EigenResult result;
    std::vector<Vector> v;
    std::vector<Vector> w;
    Vector h; // m x m, h[i][j] = v_i . w_j

    // Vectors dropped at a restart are reused: fresh ones of this length cost
    // more in page faults and zeroing than the work done on them. Every use
    // overwrites them in full.
    std::vector<Vector> spare;
    auto fresh = [&]() {
        if (spare.empty()) {
            return Vector(n);
        }
        Vector v = std::move(spare.back());
        spare.pop_back();
        return v;
    };

    auto append = [&](Vector t) {
        Vector at = fresh();
        apply(t, at);
        ++result.applications;
        const int m = int(v.size());
        Vector grown(std::size_t(m + 1) * (m + 1));
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                grown[std::size_t(i) * (m + 1) + j] = h[std::size_t(i) * m + j];
            }
        }
        for (int i = 0; i < m; ++i) {
            grown[std::size_t(i) * (m + 1) + m] = dot(threads, v[i], at);
            grown[std::size_t(m) * (m + 1) + i] = dot(threads, t, w[i]);
        }
        grown[std::size_t(m) * (m + 1) + m] = dot(threads, t, at);
        h = std::move(grown);
        v.push_back(std::move(t));
        w.push_back(std::move(at));
    };

    Vector first(start.begin(), start.end());
    scale(threads, first, 1.0 / start_norm);
    append(std::move(first));

    Vector x(n);
    Vector ax(n);
    Vector r(n);
    double previous = std::numeric_limits<double>::quiet_NaN();
    for (;;) {
        const int m = int(v.size());
        Ritz ritz = settings.symmetric ? leading_ritz(m, h, keep) : leading_ritz_general(m, h, keep);
        combine(threads, v, ritz.y, x);
        combine(threads, w, ritz.y, ax);
        const double xn = norm(threads, x);
        scale(threads, x, 1.0 / xn);
        scale(threads, ax, 1.0 / xn);
        const double theta = ritz.value;
        for_each_chunk(threads, n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                r[i] = ax[i] - theta * x[i];
            }
        });
        const double residual = norm(threads, r);
        result.value = theta;
        result.residual = residual;
        // Relative to the operator's scale, not to theta alone: a channel whose
        // leading eigenvalue is near zero must converge too.
        const double size = ritz.spread > 0.0 ? ritz.spread : 1.0;
        const bool settled = std::isfinite(previous) && std::fabs(theta - previous) <= settings.tolerance * size;
        if ((residual <= settings.tolerance * size && settled) || residual == 0.0) {
            result.converged = true;
            break;
        }
        if (result.applications >= settings.max_applications || !std::isfinite(theta)) {
            break;
        }
        if (settings.keep_going && !settings.keep_going(result.applications, theta, residual)) {
            result.stopped = true;
            break;
        }
        previous = theta;

        if (m == settings.subspace) {
            // Thick restart: the Ritz vector and the next eigenvectors of the
            // symmetric part, made orthonormal in coefficient space.
            std::vector<Vector> coefficients{ritz.y};
            for (const Vector& c : ritz.next) {
                Vector cc = c;
                for (int pass = 0; pass < 2; ++pass) {
                    for (const Vector& b : coefficients) {
                        double d = 0.0;
                        for (int i = 0; i < m; ++i) {
                            d += b[i] * cc[i];
                        }
                        for (int i = 0; i < m; ++i) {
                            cc[i] -= d * b[i];
                        }
                    }
                }
                double cn = 0.0;
                for (double e : cc) {
                    cn += e * e;
                }
                cn = std::sqrt(cn);
                if (cn > 1e-8) {
                    for (double& e : cc) {
                        e /= cn;
                    }
                    coefficients.push_back(std::move(cc));
                }
            }
            double y0 = 0.0;
            for (double e : coefficients[0]) {
                y0 += e * e;
            }
            for (double& e : coefficients[0]) {
                e /= std::sqrt(y0);
            }
            std::vector<Vector> nv;
            std::vector<Vector> nw;
            for (const Vector& c : coefficients) {
                Vector a = fresh();
                Vector b = fresh();
                combine(threads, v, c, a);
                combine(threads, w, c, b);
                nv.push_back(std::move(a));
                nw.push_back(std::move(b));
            }
            for (Vector& old : v) {
                spare.push_back(std::move(old));
            }
            for (Vector& old : w) {
                spare.push_back(std::move(old));
            }
            v = std::move(nv);
            w = std::move(nw);
            const int k = int(v.size());
            h.assign(std::size_t(k) * k, 0.0);
            for (int i = 0; i < k; ++i) {
                for (int j = 0; j < k; ++j) {
                    h[std::size_t(i) * k + j] = dot(threads, v[i], w[j]);
                }
            }
        }

        Vector t = fresh();
        std::copy(r.begin(), r.end(), t.begin());
        orthogonalise(threads, v, t);
        const double tn = norm(threads, t);
        if (!(tn > 1e-12 * residual) || !std::isfinite(tn)) {
            // The residual lies in the search space already: nothing new to
            // add; the criteria above decide what the result is worth.
            break;
        }
        scale(threads, t, 1.0 / tn);
        append(std::move(t));
    }
    result.vector = x;
    return result;
}

} // namespace numcore::eliashberg::detail
