#include "numcore/dlr/dlr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Vectors of d values side by side (column j at j * d): the candidates of a
// pivoted selection.
template <class T>
struct Columns {
    std::size_t d = 0;
    std::size_t n = 0;
    std::vector<T> data;
    Columns(std::size_t rows, std::size_t cols) : d(rows), n(cols), data(rows * cols) {}
    T* col(std::size_t j) { return data.data() + j * d; }
};

double conj_of(double x) { return x; }
cdouble conj_of(cdouble x) { return std::conj(x); }
double norm2(double x) { return x * x; }
double norm2(cdouble x) { return std::norm(x); }

template <class T>
double vector_norm(const T* x, std::size_t d)
{
    double s = 0.0;
    for (std::size_t i = 0; i < d; ++i) {
        s += norm2(x[i]);
    }
    return std::sqrt(s);
}

// u^H x
template <class T>
T inner(const T* u, const T* x, std::size_t d)
{
    T s = T(0.0);
    for (std::size_t i = 0; i < d; ++i) {
        s += conj_of(u[i]) * x[i];
    }
    return s;
}

// Pivoted Gram-Schmidt on the columns of v: picks up to max_count columns,
// each time the one with the largest norm orthogonal to those picked, and
// stops when that norm is at most `tolerance`. `first` >= 0 is picked first.
// Norms are recomputed every step (not downdated), and each new direction is
// orthogonalised twice against the earlier ones. Plain loops in a fixed
// order: the same picks on every machine and in every build type.
template <class T>
std::vector<int> pivoted_selection(Columns<T> v, int max_count, double tolerance, int first)
{
    const std::size_t d = v.d;
    std::vector<int> picked;
    std::vector<char> taken(v.n, 0);
    std::vector<std::vector<T>> q;
    std::vector<T> u(d);
    for (int step = 0; step < max_count; ++step) {
        int best = -1;
        double best_norm = -1.0;
        if (step == 0 && first >= 0) {
            best = first;
            best_norm = vector_norm(v.col(std::size_t(first)), d);
        } else {
            for (std::size_t j = 0; j < v.n; ++j) {
                if (taken[j] != 0) {
                    continue;
                }
                const double nj = vector_norm(v.col(j), d);
                if (nj > best_norm) {
                    best_norm = nj;
                    best = int(j);
                }
            }
        }
        if (best < 0 || !(best_norm > tolerance)) {
            break;
        }
        const T* c = v.col(std::size_t(best));
        for (std::size_t i = 0; i < d; ++i) {
            u[i] = c[i] / best_norm;
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::vector<T>& qk : q) {
                const T a = inner(qk.data(), u.data(), d);
                for (std::size_t i = 0; i < d; ++i) {
                    u[i] -= qk[i] * a;
                }
            }
        }
        const double un = vector_norm(u.data(), d);
        for (std::size_t i = 0; i < d; ++i) {
            u[i] /= un;
        }
        for (std::size_t j = 0; j < v.n; ++j) {
            T* x = v.col(j);
            const T a = inner(u.data(), x, d);
            for (std::size_t i = 0; i < d; ++i) {
                x[i] -= u[i] * a;
            }
        }
        q.push_back(u);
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
    const std::size_t nt = t_fine.size();
    const std::size_t nw = w_fine.size();
    Columns<double> a(nt, nw); // column j: the kernel at omega_j on the fine times
    double largest = 0.0;
    for (std::size_t j = 0; j < nw; ++j) {
        for (std::size_t i = 0; i < nt; ++i) {
            a.col(j)[i] = kernel_at(t_fine[i], w_fine[j]);
        }
        largest = std::max(largest, vector_norm(a.col(j), nt));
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
    Columns<double> rows(std::size_t(r), nt); // column i: fine time i at the selected frequencies
    for (std::size_t i = 0; i < nt; ++i) {
        for (int l = 0; l < r; ++l) {
            rows.col(i)[std::size_t(l)] = a.col(std::size_t(cols[std::size_t(l)]))[i];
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
        Columns<cdouble> k(std::size_t(r), cand.size());
        int zero = -1;
        for (std::size_t j = 0; j < cand.size(); ++j) {
            if (cand[j] == 0) {
                zero = int(j);
            }
            for (int l = 0; l < r; ++l) {
                k.col(j)[std::size_t(l)] = fermion ? fermion_kernel(cand[j], b.omega[std::size_t(l)])
                                                : boson_kernel(cand[j], b.omega[std::size_t(l)]);
            }
        }
        // Each candidate's row is normalised first: the rows of high
        // frequencies are small (~1/nu) but they fix the jump at tau = 0, and
        // unnormalised they would never be picked; the values at the nodes
        // then reach the time values with an error of a few eps, not ~15 eps.
        for (std::size_t j = 0; j < k.n; ++j) {
            const double norm = vector_norm(k.col(j), k.d);
            for (std::size_t l = 0; l < k.d; ++l) {
                k.col(j)[l] /= norm;
            }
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

namespace {
void check_sizes(const Basis& b, std::size_t values, std::size_t coefficients, int columns)
{
    const std::size_t need = std::size_t(b.rank) * std::size_t(std::max(columns, 0));
    if (columns < 1 || values < need || coefficients < need) {
        throw std::invalid_argument("dlr coefficients: " + std::to_string(columns) + " columns of " +
                                    std::to_string(b.rank) + " nodes need " + std::to_string(need) +
                                    " values and coefficients, given " + std::to_string(values) + " and " +
                                    std::to_string(coefficients));
    }
}
void check_coefficients(const Basis& b, std::size_t given)
{
    if (given < std::size_t(b.rank)) {
        throw std::invalid_argument("dlr evaluation: " + std::to_string(given) + " coefficients given, the basis has " +
                                    std::to_string(b.rank));
    }
}
} // namespace

void coefficients_from_time(const Basis& b, std::span<const double> values, std::span<double> coefficients,
                            int columns)
{
    check_sizes(b, values.size(), coefficients.size(), columns);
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
    check_sizes(b, values.size(), coefficients.size(), columns);
    from_matsubara(b.fermion_lu, values, coefficients, columns);
}

void coefficients_from_boson(const Basis& b, std::span<const cdouble> values, std::span<double> coefficients,
                             int columns)
{
    check_sizes(b, values.size(), coefficients.size(), columns);
    from_matsubara(b.boson_lu, values, coefficients, columns);
}

namespace {

// sum_l c_l k(omega_l), in the order of the frequencies.
template <class Value, class Kernel>
Value sum_over_frequencies(const Basis& b, std::span<const double> c, const Kernel& k)
{
    check_coefficients(b, c.size());
    Value v = 0.0;
    for (int l = 0; l < b.rank; ++l) {
        v += c[std::size_t(l)] * k(b.omega[std::size_t(l)]);
    }
    return v;
}

} // namespace

double evaluate_time(const Basis& b, std::span<const double> c, double tau)
{
    return sum_over_frequencies<double>(b, c, [tau](double w) { return kernel(tau, w); });
}

double evaluate_time_before_end(const Basis& b, std::span<const double> c, double s)
{
    return sum_over_frequencies<double>(b, c, [s](double w) { return kernel_before_end(s, w); });
}

cdouble evaluate_fermion(const Basis& b, std::span<const double> c, long n)
{
    return sum_over_frequencies<cdouble>(b, c, [n](double w) { return fermion_kernel(n, w); });
}

cdouble evaluate_boson(const Basis& b, std::span<const double> c, long m)
{
    return sum_over_frequencies<cdouble>(b, c, [m](double w) { return boson_kernel(m, w); });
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

std::vector<cdouble> fermion_row(const Basis& b, double nu)
{
    const int r = b.rank;
    std::vector<cdouble> k(std::size_t(r) * std::size_t(r));
    for (int j = 0; j < r; ++j) {
        for (int l = 0; l < r; ++l) {
            k[std::size_t(j * r + l)] = fermion_kernel(b.fermion_n[std::size_t(j)], b.omega[std::size_t(l)]);
        }
    }
    const LuFactors<cdouble> kt = factor(r, transposed(r, k), "fermionic node kernel");
    std::vector<cdouble> row(static_cast<std::size_t>(r));
    for (int l = 0; l < r; ++l) {
        row[std::size_t(l)] = 1.0 / cdouble(b.omega[std::size_t(l)], -nu);
    }
    lu_solve(kt, row.data(), 1);
    return row;
}

std::vector<cdouble> boson_row(const Basis& b, long m)
{
    const int r = b.rank;
    std::vector<cdouble> k(std::size_t(r) * std::size_t(r));
    for (int j = 0; j < r; ++j) {
        for (int l = 0; l < r; ++l) {
            k[std::size_t(j * r + l)] = boson_kernel(b.boson_m[std::size_t(j)], b.omega[std::size_t(l)]);
        }
    }
    const LuFactors<cdouble> kt = factor(r, transposed(r, k), "bosonic node kernel");
    std::vector<cdouble> row(static_cast<std::size_t>(r));
    for (int l = 0; l < r; ++l) {
        row[std::size_t(l)] = boson_kernel(m, b.omega[std::size_t(l)]);
    }
    lu_solve(kt, row.data(), 1);
    return row;
}

// The products. Summed one output row at a time, the loop does two loads
// and a store per multiply-add and waits on memory, not arithmetic. With
// SSE2 the kernels below keep a block of output rows times a few columns in
// registers, so each input value loaded serves every row of the block; every
// output value is still 0.0 plus the terms of nodes i = 0, 1, ..., r - 1 in
// that order, by the same IEEE operations (packed multiplies and adds are
// the scalar ones side by side; nothing fused), so the bytes equal those of
// the plain loops, which remain for the tails and for builds without SSE2.

namespace {

void apply_plain(int rows, int r, const double* m, const double* in, std::size_t pitch, double* out,
                 std::size_t stride, std::size_t first, std::size_t last)
{
    for (int j = 0; j < rows; ++j) {
        for (std::size_t s = first; s < last; ++s) {
            double a = 0.0;
            for (int i = 0; i < r; ++i) {
                a += m[std::size_t(j) * std::size_t(r) + std::size_t(i)] * in[std::size_t(i) * pitch + s];
            }
            out[std::size_t(j) * stride + s] = a;
        }
    }
}

void apply_to_real_plain(int rows, int r, const cdouble* m, const double* in, std::size_t pitch, cdouble* out,
                         std::size_t stride, std::size_t first, std::size_t last)
{
    for (int j = 0; j < rows; ++j) {
        for (std::size_t s = first; s < last; ++s) {
            double a = 0.0;
            double b = 0.0;
            for (int i = 0; i < r; ++i) {
                const cdouble c = m[std::size_t(j) * std::size_t(r) + std::size_t(i)];
                const double x = in[std::size_t(i) * pitch + s];
                a += c.real() * x;
                b += c.imag() * x;
            }
            out[std::size_t(j) * stride + s] = cdouble(a, b);
        }
    }
}

void apply_keep_real_plain(int rows, int r, const cdouble* m, const cdouble* in, std::size_t pitch, double* out,
                           std::size_t stride, std::size_t first, std::size_t last)
{
    for (int j = 0; j < rows; ++j) {
        for (std::size_t s = first; s < last; ++s) {
            double a = 0.0;
            for (int i = 0; i < r; ++i) {
                const cdouble c = m[std::size_t(j) * std::size_t(r) + std::size_t(i)];
                const cdouble x = in[std::size_t(i) * pitch + s];
                a += c.real() * x.real() - c.imag() * x.imag();
            }
            out[std::size_t(j) * stride + s] = a;
        }
    }
}

#if defined(__SSE2__)

// Four output rows times four columns; returns the columns done.
std::size_t apply_rows4(int r, const double* m, const double* in, std::size_t pitch, double* out,
                        std::size_t stride, std::size_t columns)
{
    const double* m0 = m;
    const double* m1 = m0 + r;
    const double* m2 = m1 + r;
    const double* m3 = m2 + r;
    std::size_t s = 0;
    for (; s + 4 <= columns; s += 4) {
        __m128d a00 = _mm_setzero_pd(), a01 = _mm_setzero_pd(), a10 = _mm_setzero_pd(), a11 = _mm_setzero_pd();
        __m128d a20 = _mm_setzero_pd(), a21 = _mm_setzero_pd(), a30 = _mm_setzero_pd(), a31 = _mm_setzero_pd();
        const double* x = in + s;
        for (int i = 0; i < r; ++i, x += pitch) {
            const __m128d x0 = _mm_loadu_pd(x);
            const __m128d x1 = _mm_loadu_pd(x + 2);
            __m128d c = _mm_set1_pd(m0[i]);
            a00 = _mm_add_pd(a00, _mm_mul_pd(c, x0));
            a01 = _mm_add_pd(a01, _mm_mul_pd(c, x1));
            c = _mm_set1_pd(m1[i]);
            a10 = _mm_add_pd(a10, _mm_mul_pd(c, x0));
            a11 = _mm_add_pd(a11, _mm_mul_pd(c, x1));
            c = _mm_set1_pd(m2[i]);
            a20 = _mm_add_pd(a20, _mm_mul_pd(c, x0));
            a21 = _mm_add_pd(a21, _mm_mul_pd(c, x1));
            c = _mm_set1_pd(m3[i]);
            a30 = _mm_add_pd(a30, _mm_mul_pd(c, x0));
            a31 = _mm_add_pd(a31, _mm_mul_pd(c, x1));
        }
        _mm_storeu_pd(out + s, a00);
        _mm_storeu_pd(out + s + 2, a01);
        _mm_storeu_pd(out + stride + s, a10);
        _mm_storeu_pd(out + stride + s + 2, a11);
        _mm_storeu_pd(out + 2 * stride + s, a20);
        _mm_storeu_pd(out + 2 * stride + s + 2, a21);
        _mm_storeu_pd(out + 3 * stride + s, a30);
        _mm_storeu_pd(out + 3 * stride + s + 2, a31);
    }
    return s;
}

// Four output rows times two columns: (re, im) of each output in one register,
// the matrix element loaded as it is stored, the input value broadcast.
std::size_t apply_to_real_rows4(int r, const cdouble* m, const double* in, std::size_t pitch, cdouble* out,
                                std::size_t stride, std::size_t columns)
{
    const double* m0 = reinterpret_cast<const double*>(m);
    const double* m1 = m0 + 2 * r;
    const double* m2 = m1 + 2 * r;
    const double* m3 = m2 + 2 * r;
    double* o = reinterpret_cast<double*>(out);
    std::size_t s = 0;
    for (; s + 2 <= columns; s += 2) {
        __m128d a00 = _mm_setzero_pd(), a01 = _mm_setzero_pd(), a10 = _mm_setzero_pd(), a11 = _mm_setzero_pd();
        __m128d a20 = _mm_setzero_pd(), a21 = _mm_setzero_pd(), a30 = _mm_setzero_pd(), a31 = _mm_setzero_pd();
        const double* x = in + s;
        for (int i = 0; i < r; ++i, x += pitch) {
            const __m128d x0 = _mm_set1_pd(x[0]);
            const __m128d x1 = _mm_set1_pd(x[1]);
            __m128d c = _mm_loadu_pd(m0 + 2 * i);
            a00 = _mm_add_pd(a00, _mm_mul_pd(c, x0));
            a01 = _mm_add_pd(a01, _mm_mul_pd(c, x1));
            c = _mm_loadu_pd(m1 + 2 * i);
            a10 = _mm_add_pd(a10, _mm_mul_pd(c, x0));
            a11 = _mm_add_pd(a11, _mm_mul_pd(c, x1));
            c = _mm_loadu_pd(m2 + 2 * i);
            a20 = _mm_add_pd(a20, _mm_mul_pd(c, x0));
            a21 = _mm_add_pd(a21, _mm_mul_pd(c, x1));
            c = _mm_loadu_pd(m3 + 2 * i);
            a30 = _mm_add_pd(a30, _mm_mul_pd(c, x0));
            a31 = _mm_add_pd(a31, _mm_mul_pd(c, x1));
        }
        _mm_storeu_pd(o + 2 * s, a00);
        _mm_storeu_pd(o + 2 * s + 2, a01);
        _mm_storeu_pd(o + 2 * (stride + s), a10);
        _mm_storeu_pd(o + 2 * (stride + s) + 2, a11);
        _mm_storeu_pd(o + 2 * (2 * stride + s), a20);
        _mm_storeu_pd(o + 2 * (2 * stride + s) + 2, a21);
        _mm_storeu_pd(o + 2 * (3 * stride + s), a30);
        _mm_storeu_pd(o + 2 * (3 * stride + s) + 2, a31);
    }
    return s;
}

// Eight output rows times two columns, two rows to a register: the matrix
// is first laid out as (Re M[j][i], Re M[j+1][i]), (Im M[j][i], Im M[j+1][i])
// for each row pair, and the input's real and imaginary parts are broadcast.
std::size_t apply_keep_real_rows8(int r, const double* pairs, const cdouble* in, std::size_t pitch, double* out,
                                  std::size_t stride, std::size_t columns)
{
    const double* p0 = pairs;
    const double* p1 = p0 + 4 * std::size_t(r);
    const double* p2 = p1 + 4 * std::size_t(r);
    const double* p3 = p2 + 4 * std::size_t(r);
    std::size_t s = 0;
    for (; s + 2 <= columns; s += 2) {
        __m128d a00 = _mm_setzero_pd(), a01 = _mm_setzero_pd(), a10 = _mm_setzero_pd(), a11 = _mm_setzero_pd();
        __m128d a20 = _mm_setzero_pd(), a21 = _mm_setzero_pd(), a30 = _mm_setzero_pd(), a31 = _mm_setzero_pd();
        const double* x = reinterpret_cast<const double*>(in + s);
        for (int i = 0; i < r; ++i, x += 2 * pitch) {
            const __m128d z0 = _mm_loadu_pd(x);
            const __m128d z1 = _mm_loadu_pd(x + 2);
            const __m128d r0 = _mm_unpacklo_pd(z0, z0);
            const __m128d i0 = _mm_unpackhi_pd(z0, z0);
            const __m128d r1 = _mm_unpacklo_pd(z1, z1);
            const __m128d i1 = _mm_unpackhi_pd(z1, z1);
            const std::size_t k = 4 * std::size_t(i);
            __m128d cr = _mm_loadu_pd(p0 + k);
            __m128d ci = _mm_loadu_pd(p0 + k + 2);
            a00 = _mm_add_pd(a00, _mm_sub_pd(_mm_mul_pd(cr, r0), _mm_mul_pd(ci, i0)));
            a01 = _mm_add_pd(a01, _mm_sub_pd(_mm_mul_pd(cr, r1), _mm_mul_pd(ci, i1)));
            cr = _mm_loadu_pd(p1 + k);
            ci = _mm_loadu_pd(p1 + k + 2);
            a10 = _mm_add_pd(a10, _mm_sub_pd(_mm_mul_pd(cr, r0), _mm_mul_pd(ci, i0)));
            a11 = _mm_add_pd(a11, _mm_sub_pd(_mm_mul_pd(cr, r1), _mm_mul_pd(ci, i1)));
            cr = _mm_loadu_pd(p2 + k);
            ci = _mm_loadu_pd(p2 + k + 2);
            a20 = _mm_add_pd(a20, _mm_sub_pd(_mm_mul_pd(cr, r0), _mm_mul_pd(ci, i0)));
            a21 = _mm_add_pd(a21, _mm_sub_pd(_mm_mul_pd(cr, r1), _mm_mul_pd(ci, i1)));
            cr = _mm_loadu_pd(p3 + k);
            ci = _mm_loadu_pd(p3 + k + 2);
            a30 = _mm_add_pd(a30, _mm_sub_pd(_mm_mul_pd(cr, r0), _mm_mul_pd(ci, i0)));
            a31 = _mm_add_pd(a31, _mm_sub_pd(_mm_mul_pd(cr, r1), _mm_mul_pd(ci, i1)));
        }
        // register (row j, row j + 1) of column s -> the two rows
        _mm_storel_pd(out + s, a00);
        _mm_storeh_pd(out + stride + s, a00);
        _mm_storel_pd(out + s + 1, a01);
        _mm_storeh_pd(out + stride + s + 1, a01);
        _mm_storel_pd(out + 2 * stride + s, a10);
        _mm_storeh_pd(out + 3 * stride + s, a10);
        _mm_storel_pd(out + 2 * stride + s + 1, a11);
        _mm_storeh_pd(out + 3 * stride + s + 1, a11);
        _mm_storel_pd(out + 4 * stride + s, a20);
        _mm_storeh_pd(out + 5 * stride + s, a20);
        _mm_storel_pd(out + 4 * stride + s + 1, a21);
        _mm_storeh_pd(out + 5 * stride + s + 1, a21);
        _mm_storel_pd(out + 6 * stride + s, a30);
        _mm_storeh_pd(out + 7 * stride + s, a30);
        _mm_storel_pd(out + 6 * stride + s + 1, a31);
        _mm_storeh_pd(out + 7 * stride + s + 1, a31);
    }
    return s;
}

#endif

// The input is read in panels of `panel` columns copied to a scratch of
// rows `pitch` apart: the callers' rows are a lattice slice apart (a large
// power of two in bytes), so that every node's row of a panel would fall in
// the same few cache sets and evict the others before their next columns are
// read. The pitch is an odd number of half cache lines.
template <class In>
struct Panel {
    static constexpr std::size_t width = 64 / sizeof(In) * 4; // 32 doubles, 16 complex values
    static constexpr std::size_t pitch = width + 32 / sizeof(In);
};

// Rows in blocks of four through `block` (columns [0, done) of them; the rest
// by `plain`), the last r % 4 rows by `plain`; the input panel by panel.
template <class M, class In, class Out, class Block, class Plain>
void by_row_blocks(int r, const M* m, const In* in, std::size_t in_stride, Out* out, std::size_t stride,
                   std::size_t columns, [[maybe_unused]] const Block& block, const Plain& plain)
{
    constexpr std::size_t width = Panel<In>::width;
    constexpr std::size_t pitch = Panel<In>::pitch;
    std::vector<In> panel(std::size_t(r) * pitch);
    for (std::size_t first = 0; first < columns; first += width) {
        const std::size_t w = std::min(width, columns - first);
        for (int i = 0; i < r; ++i) {
            std::copy_n(in + std::size_t(i) * in_stride + first, w, panel.data() + std::size_t(i) * pitch);
        }
        Out* o = out + first;
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= r; j += 4) {
            const M* mj = m + std::size_t(j) * std::size_t(r);
            Out* oj = o + std::size_t(j) * stride;
            const std::size_t done = block(r, mj, panel.data(), pitch, oj, stride, w);
            plain(4, r, mj, panel.data(), pitch, oj, stride, done, w);
        }
#endif
        plain(r - j, r, m + std::size_t(j) * std::size_t(r), panel.data(), pitch, o + std::size_t(j) * stride, stride, 0,
              w);
    }
}

} // namespace

void apply(int r, const double* m, const double* in, std::size_t in_stride, double* out, std::size_t out_stride,
           std::size_t columns)
{
#if defined(__SSE2__)
    by_row_blocks(r, m, in, in_stride, out, out_stride, columns, apply_rows4, apply_plain);
#else
    by_row_blocks(r, m, in, in_stride, out, out_stride, columns, 0, apply_plain);
#endif
}

void apply_to_real(int r, const cdouble* m, const double* in, std::size_t in_stride, cdouble* out,
                   std::size_t out_stride, std::size_t columns)
{
#if defined(__SSE2__)
    by_row_blocks(r, m, in, in_stride, out, out_stride, columns, apply_to_real_rows4, apply_to_real_plain);
#else
    by_row_blocks(r, m, in, in_stride, out, out_stride, columns, 0, apply_to_real_plain);
#endif
}

void apply(int r, const double* m, const double* in, double* out, std::size_t columns, std::size_t stride)
{
    apply(r, m, in, stride, out, stride, columns);
}

void apply_to_real(int r, const cdouble* m, const double* in, cdouble* out, std::size_t columns, std::size_t stride)
{
    apply_to_real(r, m, in, stride, out, stride, columns);
}

void apply_keep_real(int r, const cdouble* m, const cdouble* in, double* out, std::size_t columns,
                     std::size_t stride)
{
    apply_keep_real(r, m, in, stride, out, stride, columns);
}

void apply_keep_real(int r, const cdouble* m, const cdouble* in, std::size_t in_stride, double* out,
                     std::size_t stride, std::size_t columns)
{
    constexpr std::size_t width = Panel<cdouble>::width;
    constexpr std::size_t pitch = Panel<cdouble>::pitch;
    std::vector<cdouble> panel(std::size_t(r) * pitch);
#if defined(__SSE2__)
    const int blocked = r / 8 * 8;
    // (Re, Re), (Im, Im) of rows j, j + 1 at each node, for the rows done in blocks of eight
    std::vector<double> pairs(std::size_t(blocked) * 2 * std::size_t(r));
    for (int j = 0; j < blocked; j += 2) {
        double* p = pairs.data() + std::size_t(j) * 2 * std::size_t(r);
        for (int i = 0; i < r; ++i) {
            const cdouble a = m[std::size_t(j) * std::size_t(r) + std::size_t(i)];
            const cdouble b = m[std::size_t(j + 1) * std::size_t(r) + std::size_t(i)];
            p[4 * i] = a.real();
            p[4 * i + 1] = b.real();
            p[4 * i + 2] = a.imag();
            p[4 * i + 3] = b.imag();
        }
    }
#else
    const int blocked = 0;
#endif
    for (std::size_t first = 0; first < columns; first += width) {
        const std::size_t w = std::min(width, columns - first);
        for (int i = 0; i < r; ++i) {
            std::copy_n(in + std::size_t(i) * in_stride + first, w, panel.data() + std::size_t(i) * pitch);
        }
        double* o = out + first;
#if defined(__SSE2__)
        for (int j = 0; j < blocked; j += 8) {
            double* oj = o + std::size_t(j) * stride;
            const std::size_t done = apply_keep_real_rows8(r, pairs.data() + std::size_t(j) * 2 * std::size_t(r),
                                                           panel.data(), pitch, oj, stride, w);
            apply_keep_real_plain(8, r, m + std::size_t(j) * std::size_t(r), panel.data(), pitch, oj, stride, done,
                                  w);
        }
#endif
        apply_keep_real_plain(r - blocked, r, m + std::size_t(blocked) * std::size_t(r), panel.data(), pitch,
                              o + std::size_t(blocked) * stride, stride, 0, w);
    }
}

} // namespace numcore::dlr
