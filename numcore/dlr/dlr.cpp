#include "numcore/dlr/dlr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

namespace numcore::dlr {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;

// Points per Chebyshev panel of the fine grids. The kernel varies by at most
// about 30 e-folds across any panel that matters (the dyadic refinement sees
// to it), which 24 first-kind Chebyshev points resolve well beyond what the
// selection needs: the selected columns are what counts, not the fine grid.
constexpr int panel_points = 24;

// The Matsubara candidates: every index with |n| <= dense_indices, then a
// geometric progression of ratio candidate_ratio out to about 10 Lambda.
constexpr int dense_indices = 64;
constexpr double candidate_ratio = 1.05;

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void panel(double a, double b, std::vector<double>& out)
{
    for (int j = 0; j < panel_points; ++j) {
        const double x = std::cos(pi * (2 * j + 1) / (2 * panel_points));
        out.push_back(0.5 * (a + b) + 0.5 * (b - a) * x);
    }
}

int levels(double lambda) { return std::max(1, int(std::ceil(std::log2(lambda)))); }

// omega in [-Lambda, Lambda]: panels [0, Lambda 2^-m], ..., [Lambda/2, Lambda]
// with Lambda 2^-m <= 1, and their mirror images.
std::vector<double> fine_frequencies(double lambda)
{
    const int m = levels(lambda);
    std::vector<double> positive;
    double a = 0.0;
    for (int j = m; j >= 1; --j) {
        const double hi = std::ldexp(lambda, -(j - 1));
        panel(a, hi, positive);
        a = hi;
    }
    std::vector<double> all;
    for (double w : positive) {
        all.push_back(w);
        all.push_back(-w);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// A point of the fine time grid: tau = t, or tau = 1 - t when near_end; t in (0, 1/2].
struct TimePoint {
    double t;
    bool near_end;
};

// Panels [0, 2^-m], ..., [1/4, 1/2] with 2^-m <= 1/(2 Lambda), on both halves.
std::vector<TimePoint> fine_times(double lambda)
{
    const int m = levels(lambda) + 1;
    std::vector<double> half;
    double a = 0.0;
    for (int j = m; j >= 1; --j) {
        const double hi = std::ldexp(1.0, -j);
        panel(a, hi, half);
        a = hi;
    }
    std::vector<TimePoint> all;
    for (double t : half) {
        all.push_back({t, false});
        all.push_back({t, true});
    }
    return all;
}

double kernel_at(const TimePoint& p, double omega)
{
    return p.near_end ? kernel_before_end(p.t, omega) : kernel(p.t, omega);
}

// Pivoted Gram-Schmidt on the columns of v: picks up to max_count columns,
// each time the one with the largest norm orthogonal to those picked, and
// stops when that norm is at most `tolerance`. `first` >= 0 is picked first.
// Norms are recomputed every step (not downdated), and each new direction is
// orthogonalised twice against the earlier ones.
template <class T>
std::vector<int> pivoted_selection(Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> v, int max_count,
                                   double tolerance, int first)
{
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    const Eigen::Index d = v.rows();
    const Eigen::Index n = v.cols();
    std::vector<int> picked;
    std::vector<char> taken(std::size_t(n), 0);
    Matrix q(d, 0);
    for (int step = 0; step < max_count; ++step) {
        int best = -1;
        double best_norm = -1.0;
        if (step == 0 && first >= 0) {
            best = first;
            best_norm = v.col(first).norm();
        } else {
            for (Eigen::Index j = 0; j < n; ++j) {
                if (taken[std::size_t(j)] != 0) {
                    continue;
                }
                const double nj = v.col(j).norm();
                if (nj > best_norm) {
                    best_norm = nj;
                    best = int(j);
                }
            }
        }
        if (best < 0 || !(best_norm > tolerance)) {
            break;
        }
        Vector u = v.col(best) / T(best_norm);
        for (int pass = 0; pass < 2 && q.cols() > 0; ++pass) {
            u -= q * (q.adjoint() * u);
        }
        u /= T(u.norm());
        v.noalias() -= u * (u.adjoint() * v);
        q.conservativeResize(Eigen::NoChange, q.cols() + 1);
        q.col(q.cols() - 1) = u;
        taken[std::size_t(best)] = 1;
        picked.push_back(best);
    }
    return picked;
}

double magnitude(double x) { return std::fabs(x); }
double magnitude(cdouble x) { return std::abs(x); }

// LU with partial pivoting of a row-major r x r matrix.
template <class T>
LuFactors<T> factor(int r, std::vector<T> a, const char* what)
{
    LuFactors<T> f;
    f.size = r;
    f.pivot.resize(std::size_t(r));
    std::iota(f.pivot.begin(), f.pivot.end(), 0);
    for (int c = 0; c < r; ++c) {
        int p = c;
        for (int i = c + 1; i < r; ++i) {
            if (magnitude(a[std::size_t(i * r + c)]) > magnitude(a[std::size_t(p * r + c)])) {
                p = i;
            }
        }
        if (a[std::size_t(p * r + c)] == T(0.0)) {
            throw std::runtime_error(std::string("dlr basis: the ") + what + " matrix is singular");
        }
        if (p != c) {
            for (int k = 0; k < r; ++k) {
                std::swap(a[std::size_t(p * r + k)], a[std::size_t(c * r + k)]);
            }
            std::swap(f.pivot[std::size_t(p)], f.pivot[std::size_t(c)]);
        }
        for (int i = c + 1; i < r; ++i) {
            const T factor_ic = a[std::size_t(i * r + c)] / a[std::size_t(c * r + c)];
            a[std::size_t(i * r + c)] = factor_ic;
            for (int k = c + 1; k < r; ++k) {
                a[std::size_t(i * r + k)] -= factor_ic * a[std::size_t(c * r + k)];
            }
        }
    }
    f.lu = std::move(a);
    return f;
}

// Solves A x = b for `columns` node-major right-hand sides (b is overwritten by x).
template <class T>
void lu_solve(const LuFactors<T>& f, T* b, std::size_t columns)
{
    const int r = f.size;
    std::vector<T> x(static_cast<std::size_t>(r));
    for (std::size_t s = 0; s < columns; ++s) {
        for (int i = 0; i < r; ++i) {
            x[std::size_t(i)] = b[std::size_t(f.pivot[std::size_t(i)]) * columns + s];
        }
        for (int i = 0; i < r; ++i) {
            T v = x[std::size_t(i)];
            for (int k = 0; k < i; ++k) {
                v -= f.lu[std::size_t(i * r + k)] * x[std::size_t(k)];
            }
            x[std::size_t(i)] = v;
        }
        for (int i = r - 1; i >= 0; --i) {
            T v = x[std::size_t(i)];
            for (int k = i + 1; k < r; ++k) {
                v -= f.lu[std::size_t(i * r + k)] * x[std::size_t(k)];
            }
            x[std::size_t(i)] = v / f.lu[std::size_t(i * r + i)];
        }
        for (int i = 0; i < r; ++i) {
            b[std::size_t(i) * columns + s] = x[std::size_t(i)];
        }
    }
}

template <class T>
std::vector<T> transposed(int r, const std::vector<T>& a)
{
    std::vector<T> t(a.size());
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < r; ++j) {
            t[std::size_t(j * r + i)] = a[std::size_t(i * r + j)];
        }
    }
    return t;
}

// M = A B^{-1} by solving B^T M^T = A^T (with pivoting), never forming B^{-1}.
template <class T>
std::vector<T> right_divide(int r, const std::vector<T>& a, const std::vector<T>& b, const char* what)
{
    const LuFactors<T> bt = factor(r, transposed(r, b), what);
    std::vector<T> mt = transposed(r, a);
    lu_solve(bt, mt.data(), std::size_t(r));
    return transposed(r, mt);
}

std::vector<cdouble> as_complex(const std::vector<double>& a) { return {a.begin(), a.end()}; }

std::vector<int> matsubara_candidates(double lambda, bool fermion)
{
    const long last = std::max<long>(dense_indices, long(std::ceil(10.0 * lambda)));
    std::vector<long> positive; // |index| >= 0 in the set
    for (long n = 0; n <= dense_indices; ++n) {
        positive.push_back(n);
    }
    double x = dense_indices;
    while (positive.back() < last) {
        x *= candidate_ratio;
        const long n = std::max(positive.back() + 1, long(std::ceil(x)));
        positive.push_back(std::min(n, last));
    }
    std::vector<int> all;
    for (long n : positive) {
        if (fermion) {
            all.push_back(int(n));
            all.push_back(int(-n - 1)); // nu_{-n-1} = -nu_n
        } else {
            all.push_back(int(n));
            if (n != 0) {
                all.push_back(int(-n));
            }
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

} // namespace

double kernel(double tau, double omega)
{
    if (omega >= 0.0) {
        return std::exp(-tau * omega) / (1.0 + std::exp(-omega));
    }
    return std::exp((1.0 - tau) * omega) / (1.0 + std::exp(omega));
}

double kernel_before_end(double s, double omega) { return kernel(s, -omega); }

cdouble fermion_kernel(long n, double omega)
{
    const double nu = double(2 * n + 1) * pi;
    return 1.0 / cdouble(omega, -nu);
}

cdouble boson_kernel(long m, double omega)
{
    if (m == 0) {
        return omega == 0.0 ? cdouble(0.5, 0.0) : cdouble(std::tanh(0.5 * omega) / omega, 0.0);
    }
    const double nu = double(2 * m) * pi;
    return std::tanh(0.5 * omega) / cdouble(omega, -nu);
}

double node_kernel(const Basis& b, int k, double omega)
{
    // the node's distance to its nearer end, exactly as the fine grid had it
    return b.tau[std::size_t(k)] <= 0.5 ? kernel(b.tau[std::size_t(k)], omega)
                                        : kernel_before_end(b.tau_reflected[std::size_t(k)], omega);
}

double node_kernel_reflected(const Basis& b, int k, double omega)
{
    return b.tau[std::size_t(k)] <= 0.5 ? kernel_before_end(b.tau[std::size_t(k)], omega)
                                        : kernel(b.tau_reflected[std::size_t(k)], omega);
}

Basis make_basis(double lambda, double eps)
{
    if (!(lambda >= 1.0 && lambda <= 1e7)) {
        throw std::invalid_argument("dlr basis: Lambda = " + show(lambda) + " is not in [1, 1e7]");
    }
    if (!(eps >= 1e-15 && eps <= 1e-2)) {
        throw std::invalid_argument("dlr basis: eps = " + show(eps) + " is not in [1e-15, 1e-2]");
    }
    Basis b;
    b.lambda = lambda;
    b.eps = eps;

    const std::vector<double> w_fine = fine_frequencies(lambda);
    const std::vector<TimePoint> t_fine = fine_times(lambda);
    const Eigen::Index nt = Eigen::Index(t_fine.size());
    const Eigen::Index nw = Eigen::Index(w_fine.size());
    Eigen::MatrixXd a(nt, nw);
    for (Eigen::Index i = 0; i < nt; ++i) {
        for (Eigen::Index j = 0; j < nw; ++j) {
            a(i, j) = kernel_at(t_fine[std::size_t(i)], w_fine[std::size_t(j)]);
        }
    }
    double largest = 0.0;
    for (Eigen::Index j = 0; j < nw; ++j) {
        largest = std::max(largest, a.col(j).norm());
    }

    // The frequencies: columns to rank eps.
    std::vector<int> cols = pivoted_selection<double>(a, int(std::min(nt, nw)), eps * largest, -1);
    std::sort(cols.begin(), cols.end()); // w_fine is ascending
    const int r = int(cols.size());
    b.rank = r;
    for (int c : cols) {
        b.omega.push_back(w_fine[std::size_t(c)]);
    }

    // The time nodes: rows of the selected columns.
    Eigen::MatrixXd rows(r, nt);
    for (Eigen::Index i = 0; i < nt; ++i) {
        for (int l = 0; l < r; ++l) {
            rows(l, i) = a(i, cols[std::size_t(l)]);
        }
    }
    std::vector<int> tnodes = pivoted_selection<double>(rows, r, 0.0, -1);
    if (int(tnodes.size()) != r) {
        throw std::runtime_error("dlr basis: only " + std::to_string(tnodes.size()) + " of " + std::to_string(r) +
                                 " time nodes are independent");
    }
    std::vector<std::pair<double, TimePoint>> times;
    for (int i : tnodes) {
        const TimePoint& p = t_fine[std::size_t(i)];
        times.push_back({p.near_end ? 1.0 - p.t : p.t, p});
    }
    std::sort(times.begin(), times.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [tau, p] : times) {
        b.tau.push_back(tau);
        b.tau_reflected.push_back(p.near_end ? p.t : 1.0 - p.t);
    }

    // The Matsubara nodes.
    auto select_matsubara = [&](bool fermion) {
        const std::vector<int> cand = matsubara_candidates(lambda, fermion);
        Eigen::MatrixXcd k(r, Eigen::Index(cand.size()));
        int zero = -1;
        for (std::size_t j = 0; j < cand.size(); ++j) {
            if (cand[j] == 0) {
                zero = int(j);
            }
            for (int l = 0; l < r; ++l) {
                k(l, Eigen::Index(j)) = fermion ? fermion_kernel(cand[j], b.omega[std::size_t(l)])
                                                : boson_kernel(cand[j], b.omega[std::size_t(l)]);
            }
        }
        // Each candidate's row is normalised first: the rows of high
        // frequencies are small (~1/nu) but they fix the jump at tau = 0, and
        // unnormalised they would never be picked; the values at the nodes
        // then reach the time values with an error of a few eps, not ~15 eps.
        for (Eigen::Index j = 0; j < k.cols(); ++j) {
            k.col(j) /= k.col(j).norm();
        }
        std::vector<int> picked = pivoted_selection<cdouble>(k, r, 0.0, fermion ? -1 : zero);
        if (int(picked.size()) != r) {
            throw std::runtime_error(std::string("dlr basis: only ") + std::to_string(picked.size()) + " of " +
                                     std::to_string(r) + (fermion ? " fermionic" : " bosonic") +
                                     " Matsubara nodes are independent");
        }
        std::vector<int> idx;
        for (int j : picked) {
            idx.push_back(cand[std::size_t(j)]);
        }
        std::sort(idx.begin(), idx.end());
        return idx;
    };
    b.fermion_n = select_matsubara(true);
    b.boson_m = select_matsubara(false);
    b.boson_static = int(std::find(b.boson_m.begin(), b.boson_m.end(), 0) - b.boson_m.begin());

    // Kernel matrices at the nodes.
    const std::size_t rr = std::size_t(r) * std::size_t(r);
    b.time_kernel.resize(rr);
    std::vector<double> reflected(rr);
    std::vector<cdouble> kf(rr);
    std::vector<cdouble> kb(rr);
    for (int k = 0; k < r; ++k) {
        for (int l = 0; l < r; ++l) {
            const double w = b.omega[std::size_t(l)];
            const std::size_t at = std::size_t(k * r + l);
            b.time_kernel[at] = node_kernel(b, k, w);
            reflected[at] = node_kernel_reflected(b, k, w);
            kf[at] = fermion_kernel(b.fermion_n[std::size_t(k)], w);
            kb[at] = boson_kernel(b.boson_m[std::size_t(k)], w);
        }
    }
    b.time_lu = factor(r, b.time_kernel, "time-node kernel");
    b.fermion_lu = factor(r, kf, "fermionic Matsubara kernel");
    b.boson_lu = factor(r, kb, "bosonic Matsubara kernel");
    b.time_reflection = right_divide(r, reflected, b.time_kernel, "time-node kernel");
    const std::vector<cdouble> kt = as_complex(b.time_kernel);
    b.time_to_fermion = right_divide(r, kf, kt, "time-node kernel");
    b.fermion_to_time = right_divide(r, kt, kf, "fermionic Matsubara kernel");
    b.time_to_boson = right_divide(r, kb, kt, "time-node kernel");
    b.boson_to_time = right_divide(r, kt, kb, "bosonic Matsubara kernel");
    return b;
}

void coefficients_from_time(const Basis& b, std::span<const double> values, std::span<double> coefficients,
                            int columns)
{
    std::copy(values.begin(), values.begin() + std::ptrdiff_t(b.rank) * columns, coefficients.begin());
    lu_solve(b.time_lu, coefficients.data(), std::size_t(columns));
}

namespace {
void from_matsubara(const LuFactors<cdouble>& f, std::span<const cdouble> values, std::span<double> coefficients,
                    int columns)
{
    std::vector<cdouble> x(values.begin(), values.begin() + std::ptrdiff_t(f.size) * columns);
    lu_solve(f, x.data(), std::size_t(columns));
    for (std::size_t i = 0; i < x.size(); ++i) {
        coefficients[i] = x[i].real();
    }
}
} // namespace

void coefficients_from_fermion(const Basis& b, std::span<const cdouble> values, std::span<double> coefficients,
                               int columns)
{
    from_matsubara(b.fermion_lu, values, coefficients, columns);
}

void coefficients_from_boson(const Basis& b, std::span<const cdouble> values, std::span<double> coefficients,
                             int columns)
{
    from_matsubara(b.boson_lu, values, coefficients, columns);
}

double evaluate_time(const Basis& b, std::span<const double> c, double tau)
{
    double v = 0.0;
    for (int l = 0; l < b.rank; ++l) {
        v += c[std::size_t(l)] * kernel(tau, b.omega[std::size_t(l)]);
    }
    return v;
}

double evaluate_time_before_end(const Basis& b, std::span<const double> c, double s)
{
    double v = 0.0;
    for (int l = 0; l < b.rank; ++l) {
        v += c[std::size_t(l)] * kernel_before_end(s, b.omega[std::size_t(l)]);
    }
    return v;
}

cdouble evaluate_fermion(const Basis& b, std::span<const double> c, long n)
{
    cdouble v = 0.0;
    for (int l = 0; l < b.rank; ++l) {
        v += c[std::size_t(l)] * fermion_kernel(n, b.omega[std::size_t(l)]);
    }
    return v;
}

cdouble evaluate_boson(const Basis& b, std::span<const double> c, long m)
{
    cdouble v = 0.0;
    for (int l = 0; l < b.rank; ++l) {
        v += c[std::size_t(l)] * boson_kernel(m, b.omega[std::size_t(l)]);
    }
    return v;
}

std::vector<double> time_row_before_end(const Basis& b, double s)
{
    // row = k^T K^{-1}: K^T row = k, solved with the factors of K^T.
    const int r = b.rank;
    const LuFactors<double> kt = factor(r, transposed(r, b.time_kernel), "time-node kernel");
    std::vector<double> row(static_cast<std::size_t>(r));
    for (int l = 0; l < r; ++l) {
        row[std::size_t(l)] = kernel_before_end(s, b.omega[std::size_t(l)]);
    }
    lu_solve(kt, row.data(), 1);
    return row;
}

void apply(int r, const double* m, const double* in, double* out, std::size_t columns, std::size_t stride)
{
    for (int j = 0; j < r; ++j) {
        double* __restrict o = out + std::size_t(j) * stride;
        std::fill(o, o + columns, 0.0);
        for (int i = 0; i < r; ++i) {
            const double c = m[std::size_t(j * r + i)];
            const double* __restrict x = in + std::size_t(i) * stride;
            for (std::size_t s = 0; s < columns; ++s) {
                o[s] += c * x[s];
            }
        }
    }
}

// The complex products are done on split real and imaginary rows (plain
// double loops the compiler vectorises), then interleaved.
void apply_to_real(int r, const cdouble* m, const double* in, cdouble* out, std::size_t columns, std::size_t stride)
{
    std::vector<double> re(columns), im(columns);
    double* __restrict a = re.data();
    double* __restrict b = im.data();
    for (int j = 0; j < r; ++j) {
        std::fill(a, a + columns, 0.0);
        std::fill(b, b + columns, 0.0);
        for (int i = 0; i < r; ++i) {
            const double cr = m[std::size_t(j * r + i)].real();
            const double ci = m[std::size_t(j * r + i)].imag();
            const double* __restrict x = in + std::size_t(i) * stride;
            for (std::size_t s = 0; s < columns; ++s) {
                a[s] += cr * x[s];
                b[s] += ci * x[s];
            }
        }
        double* o = reinterpret_cast<double*>(out + std::size_t(j) * stride);
        for (std::size_t s = 0; s < columns; ++s) {
            o[2 * s] = a[s];
            o[2 * s + 1] = b[s];
        }
    }
}

void apply_keep_real(int r, const cdouble* m, const cdouble* in, double* out, std::size_t columns,
                     std::size_t stride)
{
    std::vector<double> split(2 * std::size_t(r) * columns);
    for (int i = 0; i < r; ++i) {
        const double* x = reinterpret_cast<const double*>(in + std::size_t(i) * stride);
        double* xr = split.data() + 2 * std::size_t(i) * columns;
        double* xi = xr + columns;
        for (std::size_t s = 0; s < columns; ++s) {
            xr[s] = x[2 * s];
            xi[s] = x[2 * s + 1];
        }
    }
    for (int j = 0; j < r; ++j) {
        double* __restrict o = out + std::size_t(j) * stride;
        std::fill(o, o + columns, 0.0);
        for (int i = 0; i < r; ++i) {
            const double cr = m[std::size_t(j * r + i)].real();
            const double ci = m[std::size_t(j * r + i)].imag();
            const double* __restrict xr = split.data() + 2 * std::size_t(i) * columns;
            const double* __restrict xi = xr + columns;
            for (std::size_t s = 0; s < columns; ++s) {
                o[s] += cr * xr[s] - ci * xi[s];
            }
        }
    }
}

} // namespace numcore::dlr
