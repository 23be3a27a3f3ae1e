// The eigen-solver on dense matrices with known spectra: the largest
// algebraic eigenvalue when a larger negative one dominates in magnitude,
// through restarts, on an operator that is only similar to a symmetric one,
// and an honest "not converged" when the iteration limit is too small; the
// small general eigenvalue routine on matrices whose spectra are known by
// construction, and the search on operators far from symmetric.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/eliashberg/leading_eigen.hpp"

#include "noise.hpp"

namespace {

using numcore::eliashberg::detail::EigenSettings;
using numcore::eliashberg::detail::general_eigenvalues;
using numcore::eliashberg::detail::largest_algebraic_eigenpair;

using eliashberg_test::noise;

struct Dense {
    int n;
    std::vector<double> a;          // row-major
    std::vector<double> leading;    // eigenvector of the largest algebraic eigenvalue
    void apply(std::span<const double> x, std::span<double> y) const
    {
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) {
                s += a[std::size_t(i) * n + j] * x[j];
            }
            y[i] = s;
        }
    }
};

// Q diag(spectrum) Q^T with Q a product of three Householder reflections; then,
// for skew > 0, the similarity S (.) S^-1 with S = I + skew u v^T, which keeps
// the spectrum and makes the matrix non-symmetric.
Dense make_matrix(const std::vector<double>& spectrum, double skew)
{
    const int n = int(spectrum.size());
    std::vector<double> q(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i) {
        q[std::size_t(i) * n + i] = 1.0;
    }
    for (int r = 0; r < 3; ++r) {
        std::vector<double> h(n);
        double hh = 0.0;
        for (int i = 0; i < n; ++i) {
            h[i] = noise(std::uint64_t(r * 1000 + i));
            hh += h[i] * h[i];
        }
        for (int col = 0; col < n; ++col) {
            double d = 0.0;
            for (int i = 0; i < n; ++i) {
                d += h[i] * q[std::size_t(i) * n + col];
            }
            for (int i = 0; i < n; ++i) {
                q[std::size_t(i) * n + col] -= 2.0 * d / hh * h[i];
            }
        }
    }
    Dense m{n, std::vector<double>(std::size_t(n) * n, 0.0), {}};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) {
                s += q[std::size_t(i) * n + k] * spectrum[k] * q[std::size_t(j) * n + k];
            }
            m.a[std::size_t(i) * n + j] = s;
        }
    }
    int top = 0;
    for (int k = 1; k < n; ++k) {
        if (spectrum[k] > spectrum[top]) {
            top = k;
        }
    }
    m.leading.resize(n);
    for (int i = 0; i < n; ++i) {
        m.leading[i] = q[std::size_t(i) * n + top];
    }
    if (skew > 0.0) {
        std::vector<double> u(n), v(n);
        double vu = 0.0;
        for (int i = 0; i < n; ++i) {
            u[i] = noise(std::uint64_t(5000 + i));
            v[i] = noise(std::uint64_t(7000 + i));
            vu += v[i] * u[i];
        }
        // A S^-1, S^-1 = I - skew u v^T / (1 + skew v.u); then S (A S^-1).
        std::vector<double> as(m.a);
        const double c = skew / (1.0 + skew * vu);
        for (int i = 0; i < n; ++i) {
            double au = 0.0;
            for (int k = 0; k < n; ++k) {
                au += m.a[std::size_t(i) * n + k] * u[k];
            }
            for (int j = 0; j < n; ++j) {
                as[std::size_t(i) * n + j] -= c * au * v[j];
            }
        }
        for (int j = 0; j < n; ++j) {
            double vas = 0.0;
            for (int k = 0; k < n; ++k) {
                vas += v[k] * as[std::size_t(k) * n + j];
            }
            for (int i = 0; i < n; ++i) {
                m.a[std::size_t(i) * n + j] = as[std::size_t(i) * n + j] + skew * u[i] * vas;
            }
        }
        // The eigenvector of S A S^-1 is S x.
        double vx = 0.0;
        for (int i = 0; i < n; ++i) {
            vx += v[i] * m.leading[i];
        }
        double norm = 0.0;
        for (int i = 0; i < n; ++i) {
            m.leading[i] += skew * u[i] * vx;
            norm += m.leading[i] * m.leading[i];
        }
        for (double& e : m.leading) {
            e /= std::sqrt(norm);
        }
    }
    return m;
}

std::vector<double> spectrum_with(int n, std::vector<double> head)
{
    // The rest spread over (-1, 1): a bulk below the leading value.
    for (int k = int(head.size()); k < n; ++k) {
        head.push_back(0.9 * noise(std::uint64_t(9000 + k)));
    }
    return head;
}

struct Case {
    const char* name;
    std::vector<double> spectrum;
    double skew;
    int subspace;
};

TEST(LeadingEigen, LargestAlgebraicEigenvalueOfKnownSpectra)
{
    const int n = 80;
    const Case cases[] = {
        // |-40| dominates: power iteration would converge to it.
        {"negative dominant", spectrum_with(n, {-40.0, 3.0, 2.5}), 0.0, 20},
        // A close second eigenvalue and a small space: several thick restarts.
        {"close pair, restarts", spectrum_with(n, {-40.0, 3.0, 2.9, 2.85}), 0.0, 6},
        // Similar to a symmetric matrix, not symmetric itself.
        {"non-symmetric", spectrum_with(n, {-40.0, 3.0, 2.5}), 1e-3, 20},
        {"non-symmetric, restarts", spectrum_with(n, {-40.0, 3.0, 2.9}), 1e-3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dense m = make_matrix(c.spectrum, c.skew);
        std::vector<double> start(n);
        for (int i = 0; i < n; ++i) {
            start[i] = 1.0 + noise(std::uint64_t(i));
        }
        const EigenSettings settings{1e-11, 400, c.subspace};
        const auto result = largest_algebraic_eigenpair(
            [&](std::span<const double> x, std::span<double> y) { m.apply(x, y); }, start, settings);
        EXPECT_TRUE(result.converged);
        EXPECT_NEAR(result.value, 3.0, 1e-9);
        // The tolerance is relative to the operator's scale, |-40|.
        EXPECT_LE(result.residual, 40.0 * 1e-11);
        double along = 0.0;
        for (int i = 0; i < n; ++i) {
            along += result.vector[i] * m.leading[i];
        }
        EXPECT_NEAR(std::fabs(along), 1.0, 1e-9);
        EXPECT_LT(result.applications, 400);
    }
}

TEST(LeadingEigen, PowerIterationWouldPickTheNegativeEigenvalue)
{
    // The case above is a real trap: the plain power iteration settles on -40.
    const int n = 80;
    const Dense m = make_matrix(spectrum_with(n, {-40.0, 3.0, 2.5}), 0.0);
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 1.0 + noise(std::uint64_t(i));
    }
    double rayleigh = 0.0;
    for (int step = 0; step < 100; ++step) {
        m.apply(x, y);
        double xy = 0.0, yy = 0.0;
        for (int i = 0; i < n; ++i) {
            xy += x[i] * y[i];
            yy += y[i] * y[i];
        }
        double xx = 0.0;
        for (int i = 0; i < n; ++i) {
            xx += x[i] * x[i];
        }
        rayleigh = xy / xx;
        for (int i = 0; i < n; ++i) {
            x[i] = y[i] / std::sqrt(yy);
        }
    }
    EXPECT_NEAR(rayleigh, -40.0, 1e-9);
}

TEST(LeadingEigen, IterationLimitIsReportedNotHidden)
{
    const int n = 80;
    const Dense m = make_matrix(spectrum_with(n, {-40.0, 3.0, 2.9}), 0.0);
    std::vector<double> start(n, 1.0);
    const auto result = largest_algebraic_eigenpair(
        [&](std::span<const double> x, std::span<double> y) { m.apply(x, y); }, start, EigenSettings{1e-12, 4, 20});
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.applications, 4);
    EXPECT_GT(result.residual, 1e-12 * 3.0);
}

TEST(LeadingEigen, StopsWhenTheCallerSaysSoKeepingTheEstimate)
{
    const int n = 80;
    const Dense m = make_matrix(spectrum_with(n, {-40.0, 3.0, 2.9}), 0.0);
    std::vector<double> start(n, 1.0);
    std::vector<int> asked;
    EigenSettings settings{1e-12, 500, 20};
    settings.keep_going = [&](int applications, double, double) {
        asked.push_back(applications);
        return applications < 5;
    };
    const auto result = largest_algebraic_eigenpair(
        [&](std::span<const double> x, std::span<double> y) { m.apply(x, y); }, start, settings);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.applications, 5);
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(std::isfinite(result.value));
    EXPECT_LE(result.value, 3.0 + 1e-9); // a Ritz value never exceeds the largest eigenvalue
    EXPECT_EQ(result.vector.size(), std::size_t(n));
}

// Eigenvalues compared as sets: each found value matched to the nearest
// unmatched expected one.
void expect_same_spectrum(std::vector<std::complex<double>> found, std::vector<std::complex<double>> expected,
                          double tolerance)
{
    ASSERT_EQ(found.size(), expected.size());
    for (const std::complex<double>& e : expected) {
        auto nearest = std::min_element(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            return std::abs(a - e) < std::abs(b - e);
        });
        EXPECT_LT(std::abs(*nearest - e), tolerance) << "expected " << e << ", nearest " << *nearest;
        found.erase(nearest);
    }
}

TEST(GeneralEigenvalues, SpectraKnownByConstruction)
{
    using C = std::complex<double>;
    struct Known {
        const char* name;
        int n;
        std::vector<double> a;
        std::vector<C> values;
    };
    std::vector<Known> cases;
    // The companion matrix of (x - 2)(x + 1)(x^2 - 2x + 5): roots 2, -1, 1 +- 2i.
    // x^4 - 3x^3 + 5x^2 - x - 10.
    cases.push_back({"companion, a complex pair", 4,
                     {3.0, -5.0, 1.0, 10.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0},
                     {2.0, -1.0, C{1.0, 2.0}, C{1.0, -2.0}}});
    // A rotation-scaling block [[a, -b], [b, a]] beside a real eigenvalue,
    // mixed by a non-orthogonal similarity (upper triangular T, T^-1 exact).
    {
        // B = blockdiag([[0.5, -3], [3, 0.5]], 7); T = [[1, 2, 0], [0, 1, 3], [0, 0, 1]].
        // T^-1 = [[1, -2, 6], [0, 1, -3], [0, 0, 1]]; A = T B T^-1.
        const double b[9] = {0.5, -3.0, 0.0, 3.0, 0.5, 0.0, 0.0, 0.0, 7.0};
        const double t[9] = {1.0, 2.0, 0.0, 0.0, 1.0, 3.0, 0.0, 0.0, 1.0};
        const double ti[9] = {1.0, -2.0, 6.0, 0.0, 1.0, -3.0, 0.0, 0.0, 1.0};
        std::vector<double> a(9, 0.0);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    for (int l = 0; l < 3; ++l) {
                        a[i * 3 + j] += t[i * 3 + k] * b[k * 3 + l] * ti[l * 3 + j];
                    }
                }
            }
        }
        cases.push_back({"rotation block, similarity", 3, a, {C{0.5, 3.0}, C{0.5, -3.0}, 7.0}});
    }
    // 40 x 40, similar to a symmetric matrix with a known spectrum, strongly skewed.
    {
        const std::vector<double> spectrum = spectrum_with(40, {-40.0, 3.0, 2.9});
        const Dense m = make_matrix(spectrum, 2.0);
        std::vector<C> values(spectrum.begin(), spectrum.end());
        cases.push_back({"similar to symmetric, skewed", 40, m.a, values});
    }
    cases.push_back({"zero 2 x 2", 2, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0}});
    cases.push_back({"1 x 1", 1, {-3.5}, {-3.5}});
    // A Jordan block: a defective eigenvalue 1 (three times), found to about
    // the cube root of rounding.
    cases.push_back({"Jordan block", 3, {1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0}, {1.0, 1.0, 1.0}});
    for (const Known& c : cases) {
        SCOPED_TRACE(c.name);
        double scale = 0.0;
        for (const C& v : c.values) {
            scale = std::max(scale, std::abs(v));
        }
        const double tolerance = std::string(c.name) == "Jordan block" ? 1e-5 : 1e-11 * std::max(scale, 1.0);
        expect_same_spectrum(general_eigenvalues(c.n, c.a), c.values, tolerance);
    }
}

// Operators far from symmetric, with spectra known by construction: the
// similarity S A S^-1 with a large skew, and D A D^-1 with D diagonal of both
// signs and sizes from 0.03 to 30 (the shape of the pairing kernel on a
// compact basis, whose nodes carry weights of both signs and many sizes). In
// both, the symmetric part's leading eigenvalue lies far from any of A's.
TEST(LeadingEigen, OperatorFarFromSymmetric)
{
    const int n = 80;
    std::vector<std::pair<const char*, Dense>> operators;
    operators.emplace_back("similarity, skew 2", make_matrix(spectrum_with(n, {-40.0, 3.0, 2.5}), 2.0));
    {
        Dense m = make_matrix(spectrum_with(n, {-40.0, 3.0, 2.9}), 0.0);
        std::vector<double> d(n);
        for (int i = 0; i < n; ++i) {
            const double x = noise(std::uint64_t(11000 + i)); // in [-1, 1)
            d[i] = (x < 0.0 ? -1.0 : 1.0) * std::pow(1000.0, std::fabs(x)) * 0.03;
        }
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                m.a[std::size_t(i) * n + j] *= d[i] / d[j];
            }
        }
        double norm = 0.0;
        for (int i = 0; i < n; ++i) {
            m.leading[i] *= d[i];
            norm += m.leading[i] * m.leading[i];
        }
        for (double& e : m.leading) {
            e /= std::sqrt(norm);
        }
        operators.emplace_back("diagonal similarity", m);
    }
    for (const auto& named : operators) {
        SCOPED_TRACE(named.first);
        const Dense& m = named.second; // (a structured binding cannot be captured by clang 14)
        std::vector<double> start(n);
        for (int i = 0; i < n; ++i) {
            start[i] = 1.0 + noise(std::uint64_t(i));
        }
        EigenSettings settings{1e-11, 400, 20};
        settings.symmetric = false;
        const auto result = largest_algebraic_eigenpair(
            [&](std::span<const double> x, std::span<double> y) { m.apply(x, y); }, start, settings);
        EXPECT_TRUE(result.converged);
        EXPECT_NEAR(result.value, 3.0, 1e-9);
        double along = 0.0;
        for (int i = 0; i < n; ++i) {
            along += result.vector[i] * m.leading[i];
        }
        EXPECT_NEAR(std::fabs(along), 1.0, 1e-8);
        EXPECT_LT(result.applications, 400);
    }
}

TEST(LeadingEigen, RefusesBadSettingsAndZeroStart)
{
    const auto identity = [](std::span<const double> x, std::span<double> y) {
        std::copy(x.begin(), x.end(), y.begin());
    };
    std::vector<double> start(4, 1.0);
    EXPECT_THROW(largest_algebraic_eigenpair(identity, start, EigenSettings{0.0, 10, 5}), std::invalid_argument);
    EXPECT_THROW(largest_algebraic_eigenpair(identity, start, EigenSettings{1e-8, 0, 5}), std::invalid_argument);
    EXPECT_THROW(largest_algebraic_eigenpair(identity, start, EigenSettings{1e-8, 10, 2}), std::invalid_argument);
    std::vector<double> zero(4, 0.0);
    EXPECT_THROW(largest_algebraic_eigenpair(identity, zero, EigenSettings{}), std::invalid_argument);
}

} // namespace
