// The DLR basis against closed forms in long double: sums of poles in time
// and at any Matsubara index, fermionic and bosonic, from values at the time
// nodes and from values at the Matsubara nodes; the reflection tau -> 1 - tau.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/dlr/dlr.hpp"

namespace {

using namespace numcore::dlr;
using LComplex = std::complex<long double>;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// Poles omega_j (|omega_j| <= Lambda) with weights c_j, the same on every run.
struct Poles {
    // Paired with weight by index; both vectors have the same length.
    std::vector<long double> omega;
    std::vector<long double> weight;
    long double scale = 0.0L; // sum |c_j|, the size of the function
};

// The first three poles are pinned to Lambda, -Lambda and 0, so count must be at least 3 to
// include them all. Their random position is still drawn, which keeps the sequence for the later
// poles independent of the pinning.
Poles poles(double lambda, int count, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Poles p;
    for (int j = 0; j < count; ++j) {
        // spread over every scale of [-Lambda, Lambda], zero and the edges included
        const double x = u(gen);
        // The fourth power crowds the poles towards zero: with Lambda = 1e4, x = 0.5 gives 625 and
        // x = 0.1 gives 1. The sign has to be restored because an even power loses it.
        long double w = (x < 0 ? -1 : 1) * lambda * std::pow(std::fabs(x), 4.0);
        if (j == 0) w = lambda;
        if (j == 1) w = -lambda;
        if (j == 2) w = 0.0L;
        p.omega.push_back(w);
        p.weight.push_back(u(gen));
        p.scale += std::fabs(p.weight.back());
    }
    return p;
}

// Fermionic: G(tau) = sum c K(tau, w), G(i nu_n) = sum c / (w - i nu_n).
long double fermion_time(const Poles& p, long double tau, bool before_end)
{
    long double v = 0.0L;
    for (std::size_t j = 0; j < p.omega.size(); ++j) {
        // With before_end set, tau is the distance from 1, and K(1 - s, w) = K(s, -w) turns that
        // into a flipped pole. Passing the distance avoids forming 1 - s, which would round away
        // the digits of a small s.
        const long double w = before_end ? -p.omega[j] : p.omega[j];
        // Both branches are the same kernel; the second is multiplied through by exp(w). Each
        // keeps its exponents at or below zero for tau in [0, 1], whereas exp(-w) at w = -1e5
        // would overflow.
        v += p.weight[j] * (w >= 0 ? std::exp(-tau * w) / (1.0L + std::exp(-w))
                                   : std::exp((1.0L - tau) * w) / (1.0L + std::exp(w)));
    }
    return v;
}
LComplex fermion_matsubara(const Poles& p, long n)
{
    LComplex v = 0.0L;
    for (std::size_t j = 0; j < p.omega.size(); ++j) {
        // 2n + 1 is odd, so the denominator cannot vanish, not even for the pole at zero. Negative
        // n is valid: n = -1 gives the frequency -pi.
        v += p.weight[j] / LComplex(p.omega[j], -(2.0L * n + 1.0L) * pi_l);
    }
    return v;
}
// Bosonic: B(tau) = sum c exp(-tau w) / (1 - exp(-w)) for w != 0 and c for
// w = 0 (a constant); B(i nu_m) = sum c / (w - i nu_m), and c delta_{m0} for
// the constant.
long double boson_time(const Poles& p, long double tau, bool before_end)
{
    long double v = 0.0L;
    for (std::size_t j = 0; j < p.omega.size(); ++j) {
        const long double w = before_end ? -p.omega[j] : p.omega[j];
        // B_w(1 - s) = -B_{-w}(s): the reflection flips the sign of a bosonic pole's term
        const long double sign = before_end ? -1.0L : 1.0L;
        // The constant must be caught first, since 1 - exp(-w) is zero there. It is its own
        // reflection, so it takes no sign; a negated zero also compares equal here.
        if (w == 0.0L) {
            v += p.weight[j];
        } else if (w > 0) {
            v += sign * p.weight[j] * std::exp(-tau * w) / (1.0L - std::exp(-w));
        } else {
            // Multiplying numerator and denominator by exp(w) keeps the exponents from overflowing
            // for w < 0. The denominator becomes exp(w) - 1, and writing it as 1 - exp(w) is what
            // turns the sum into a subtraction.
            v -= sign * p.weight[j] * std::exp((1.0L - tau) * w) / (1.0L - std::exp(w));
        }
    }
    return v;
}
LComplex boson_matsubara(const Poles& p, long m)
{
    LComplex v = 0.0L;
    for (std::size_t j = 0; j < p.omega.size(); ++j) {
        // Without this branch the pole at zero would divide zero by zero at m = 0. A constant
        // integrates to its weight over [0, 1] at m = 0 and to nothing at the other frequencies.
        if (p.omega[j] == 0.0L) {
            v += m == 0 ? p.weight[j] : 0.0L;
        } else {
            v += p.weight[j] / LComplex(p.omega[j], -2.0L * m * pi_l);
        }
    }
    return v;
}

// The bosonic poles are kept away from |w| < 1e-3 except the constant: the
// size of exp(-tau w) / (1 - exp(-w)) grows like 1/w there.
Poles bosonic_poles(double lambda, unsigned seed)
{
    Poles p = poles(lambda, 40, seed);
    // Starts after the three pinned poles, because copysign would otherwise push the constant at
    // index 2 out to 1e-3.
    for (std::size_t j = 3; j < p.omega.size(); ++j) {
        if (std::fabs(p.omega[j]) < 1e-3L) p.omega[j] = std::copysign(1e-3L, p.omega[j]);
    }
    // The sum of weights made by poles() is too small a measure here. Each term peaks at one end
    // of [0, 1] with height |c| / (1 - exp(-|w|)), about 1000 |c| at |w| = 1e-3, so the scale is
    // rebuilt from those peaks.
    p.scale = 0.0L;
    for (std::size_t j = 0; j < p.omega.size(); ++j) {
        const long double w = std::fabs(p.omega[j]);
        p.scale += std::fabs(p.weight[j]) * (w == 0.0L ? 1.0L : 1.0L / (1.0L - std::exp(-w)));
    }
    return p;
}

struct Case {
    double lambda;
    double eps;
};

// (eps = 1e-14 is left to the size table: there the rounding of the node
// values, amplified by the coefficient solve, is of the order of eps itself.)
const Case cases[] = {{1e2, 1e-6}, {1e3, 1e-10}, {1e4, 1e-12}, {1e5, 1e-10}};

// Times and Matsubara indices away from the nodes: random ones, both ends, huge indices.
std::vector<double> probe_times(unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> t{0.0, 1e-9, 1e-5, 0.5};
    // The cube gathers times near zero, for example 0.1 -> 0.0005, and all of them stay in [0,
    // 0.5]. Callers reach the other half by using the same numbers as distances from 1.
    for (int i = 0; i < 40; ++i) t.push_back(std::pow(u(gen), 3.0) * 0.5);
    return t;
}
// Used both as fermionic n and as bosonic m. In the bosonic case 0 is the one index where the
// constant pole contributes.
const long probe_indices[] = {0, 1, -1, 2, -3, 7, 17, -40, 123, 1000, -4567, 99999, 1234567, -100000000};

TEST(Basis, SizesGrowLikeTheLogarithmOfLambda)
{
    // published sizes for this construction: (Lambda, eps) -> about r
    struct Row {
        double lambda, eps;
        int published;
    };
    const Row table[] = {{1e2, 1e-6, 21},  {1e2, 1e-10, 31}, {1e2, 1e-14, 39}, {1e3, 1e-6, 34},
                         {1e3, 1e-10, 52}, {1e3, 1e-14, 68}, {1e4, 1e-10, 73}, {1e5, 1e-10, 92}};
    for (const Row& row : table) {
        const Basis b = make_basis(row.lambda, row.eps);
        std::printf("Lambda = %g, eps = %g: r = %d (published %d)\n", row.lambda, row.eps, b.rank, row.published);
        // Three either way is accepted, so the row (1e4, 1e-10) passes with a rank from 70 to 76.
        EXPECT_LE(std::abs(b.rank - row.published), 3) << row.lambda << " " << row.eps;
        EXPECT_EQ(int(b.omega.size()), b.rank);
        EXPECT_TRUE(std::is_sorted(b.tau.begin(), b.tau.end()));
        // boson_static is the position of the zero frequency within boson_m, not a frequency index
        // itself.
        EXPECT_EQ(b.boson_m[std::size_t(b.boson_static)], 0);
        for (int k = 0; k < b.rank; ++k) {
            EXPECT_GT(b.tau[std::size_t(k)], 0.0);
            EXPECT_LT(b.tau[std::size_t(k)], 1.0);
            // Neighbouring doubles around 1 are at least 1.1e-16 apart, so this tolerance demands
            // a sum that rounds to exactly 1. The tests below rely on it when they use
            // tau_reflected as the distance from 1.
            EXPECT_NEAR(b.tau[std::size_t(k)] + b.tau_reflected[std::size_t(k)], 1.0, 1e-16);
        }
    }
}

TEST(Basis, FermionicPoleSumsFromTimeAndMatsubaraNodes)
{
    for (const Case& c : cases) {
        const Basis b = make_basis(c.lambda, c.eps);
        const int r = b.rank;
        const std::size_t ru = std::size_t(r);
        const Poles p = poles(c.lambda, 40, 7);
        std::vector<double> at_time(ru);
        std::vector<cdouble> at_matsubara(ru);
        for (int k = 0; k < r; ++k) {
            // In the upper half the node is given by its stored distance from 1, which keeps its
            // accuracy close to the end, where a pole at Lambda = 1e5 changes the function over a
            // distance of about 1e-5.
            const bool end = b.tau[std::size_t(k)] > 0.5;
            at_time[std::size_t(k)] =
                double(fermion_time(p, end ? b.tau_reflected[std::size_t(k)] : b.tau[std::size_t(k)], end));
            const LComplex g = fermion_matsubara(p, b.fermion_n[std::size_t(k)]);
            at_matsubara[std::size_t(k)] = cdouble(double(g.real()), double(g.imag()));
        }
        double worst_time = 0.0;
        double worst_matsubara = 0.0;
        double worst_nodes = 0.0;
        // The same function is fitted twice, from its time values and then from its Matsubara
        // values. The worst errors run over both fits, so either one can fail the test.
        for (int source = 0; source < 2; ++source) {
            std::vector<double> coef(ru);
            if (source == 0) {
                coefficients_from_time(b, at_time, coef);
            } else {
                coefficients_from_fermion(b, at_matsubara, coef);
            }
            for (double t : probe_times(11)) {
                worst_time = std::max(worst_time, double(std::fabs(evaluate_time(b, coef, t) - fermion_time(p, t, false))));
                // Here t is the distance from 1, so t = 0 probes the limit 1^-, which differs from
                // the value at 0.
                worst_time = std::max(worst_time, double(std::fabs(evaluate_time_before_end(b, coef, t) -
                                                                   fermion_time(p, t, true))));
            }
            for (long n : probe_indices) {
                const LComplex exact = fermion_matsubara(p, n);
                const cdouble got = evaluate_fermion(b, coef, n);
                worst_matsubara = std::max(worst_matsubara, double(std::abs(LComplex(got.real(), got.imag()) - exact)));
            }
        }
        // the value maps: time nodes -> Matsubara nodes and back
        std::vector<cdouble> mats(ru);
        // These matrices go from node values to node values without a separate coefficient step,
        // so they are checked on their own. The way back yields real numbers because the time
        // values are real.
        apply_to_real(r, b.time_to_fermion.data(), at_time.data(), mats.data(), 1, 1);
        std::vector<double> back(ru);
        apply_keep_real(r, b.fermion_to_time.data(), at_matsubara.data(), back.data(), 1, 1);
        for (int k = 0; k < r; ++k) {
            worst_nodes = std::max(worst_nodes, std::abs(mats[std::size_t(k)] - at_matsubara[std::size_t(k)]));
            worst_nodes = std::max(worst_nodes, std::fabs(back[std::size_t(k)] - at_time[std::size_t(k)]));
        }
        const double scale = double(p.scale);
        std::printf("fermionic, Lambda = %g, eps = %g, r = %d: errors / scale: time %.2e, Matsubara %.2e, node maps %.2e\n",
                    c.lambda, c.eps, r, worst_time / scale, worst_matsubara / scale, worst_nodes / scale);
        // Errors are judged relative to the sum of |c_j|: at eps = 1e-10 the bound is 1e-9 times
        // that sum.
        EXPECT_LT(worst_time, 10 * c.eps * scale);
        EXPECT_LT(worst_matsubara, 10 * c.eps * scale);
        EXPECT_LT(worst_nodes, 10 * c.eps * scale);
    }
}

TEST(Basis, BosonicPoleSumsOnTheFermionicKernel)
{
    for (const Case& c : cases) {
        const Basis b = make_basis(c.lambda, c.eps);
        const int r = b.rank;
        const std::size_t ru = std::size_t(r);
        const Poles p = bosonic_poles(c.lambda, 5);
        std::vector<double> at_time(ru);
        std::vector<cdouble> at_matsubara(ru);
        for (int k = 0; k < r; ++k) {
            const bool end = b.tau[std::size_t(k)] > 0.5;
            at_time[std::size_t(k)] =
                double(boson_time(p, end ? b.tau_reflected[std::size_t(k)] : b.tau[std::size_t(k)], end));
            const LComplex g = boson_matsubara(p, b.boson_m[std::size_t(k)]);
            at_matsubara[std::size_t(k)] = cdouble(double(g.real()), double(g.imag()));
        }
        double worst_time = 0.0;
        double worst_matsubara = 0.0;
        double worst_nodes = 0.0;
        for (int source = 0; source < 2; ++source) {
            std::vector<double> coef(ru);
            if (source == 0) {
                // The same call as in the fermionic test: time values are fitted without saying
                // which statistics they belong to. Only the Matsubara side has separate bosonic
                // nodes, maps and evaluation.
                coefficients_from_time(b, at_time, coef);
            } else {
                coefficients_from_boson(b, at_matsubara, coef);
            }
            for (double t : probe_times(12)) {
                worst_time = std::max(worst_time, double(std::fabs(evaluate_time(b, coef, t) - boson_time(p, t, false))));
                worst_time = std::max(worst_time, double(std::fabs(evaluate_time_before_end(b, coef, t) -
                                                                   boson_time(p, t, true))));
            }
            for (long m : probe_indices) {
                const LComplex exact = boson_matsubara(p, m);
                const cdouble got = evaluate_boson(b, coef, m);
                worst_matsubara = std::max(worst_matsubara, double(std::abs(LComplex(got.real(), got.imag()) - exact)));
            }
        }
        std::vector<cdouble> mats(ru);
        apply_to_real(r, b.time_to_boson.data(), at_time.data(), mats.data(), 1, 1);
        std::vector<double> back(ru);
        apply_keep_real(r, b.boson_to_time.data(), at_matsubara.data(), back.data(), 1, 1);
        for (int k = 0; k < r; ++k) {
            worst_nodes = std::max(worst_nodes, std::abs(mats[std::size_t(k)] - at_matsubara[std::size_t(k)]));
            worst_nodes = std::max(worst_nodes, std::fabs(back[std::size_t(k)] - at_time[std::size_t(k)]));
        }
        const double scale = double(p.scale);
        std::printf("bosonic, Lambda = %g, eps = %g, r = %d: errors / scale: time %.2e, Matsubara %.2e, node maps %.2e\n",
                    c.lambda, c.eps, r, worst_time / scale, worst_matsubara / scale, worst_nodes / scale);
        // This scale includes the 1 / (1 - exp(-|w|)) peaks, so poles close to zero loosen the
        // absolute bound.
        EXPECT_LT(worst_time, 10 * c.eps * scale);
        EXPECT_LT(worst_matsubara, 10 * c.eps * scale);
        EXPECT_LT(worst_nodes, 10 * c.eps * scale);
    }
}

TEST(Basis, ReflectionAboutTheMiddle)
{
    for (const Case& c : cases) {
        const Basis b = make_basis(c.lambda, c.eps);
        const int r = b.rank;
        const std::size_t ru = std::size_t(r);
        const Poles p = poles(c.lambda, 40, 3);
        std::vector<double> at_time(ru);
        for (int k = 0; k < r; ++k) {
            const bool end = b.tau[std::size_t(k)] > 0.5;
            at_time[std::size_t(k)] =
                double(fermion_time(p, end ? b.tau_reflected[std::size_t(k)] : b.tau[std::size_t(k)], end));
        }
        std::vector<double> reflected(ru);
        // Maps the values at the nodes tau_k to the values at 1 - tau_k, which need not be nodes
        // themselves.
        apply(r, b.time_reflection.data(), at_time.data(), reflected.data(), 1, 1);
        double worst = 0.0;
        for (int k = 0; k < r; ++k) {
            // the value at 1 - tau_k
            const bool end = b.tau[std::size_t(k)] > 0.5;
            // The distance stays the same and only the end it is measured from changes, hence
            // !end. For tau_k = 0.9 the stored 0.1 is now read from 0; for tau_k = 0.2 the 0.2 is
            // read from 1, which means 0.8.
            const long double exact =
                fermion_time(p, end ? b.tau_reflected[std::size_t(k)] : b.tau[std::size_t(k)], !end);
            worst = std::max(worst, double(std::fabs(reflected[std::size_t(k)] - exact)));
        }
        // and the value at 1^- from the row
        const std::vector<double> row = time_row_before_end(b, 0.0);
        double end_value = 0.0;
        // The row acts directly on node values, so a plain dot product gives the function at
        // distance 0 from the end.
        for (int k = 0; k < r; ++k) end_value += row[std::size_t(k)] * at_time[std::size_t(k)];
        worst = std::max(worst, double(std::fabs(end_value - fermion_time(p, 0.0L, true))));
        std::printf("reflection, Lambda = %g, eps = %g: error / scale %.2e\n", c.lambda, c.eps, worst / double(p.scale));
        EXPECT_LT(worst, 10 * c.eps * double(p.scale));
    }
}

TEST(Basis, RefusesParametersOutsideItsRange)
{
    EXPECT_THROW(make_basis(0.5, 1e-10), std::invalid_argument);
    EXPECT_THROW(make_basis(1e3, 1e-17), std::invalid_argument);
    // NaN compares false with everything, so a plain "lambda < limit" test would let it through;
    // the range check has to reject it as well.
    EXPECT_THROW(make_basis(std::nan(""), 1e-10), std::invalid_argument);
}

} // namespace
