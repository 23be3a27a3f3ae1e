#pragma once
// Shared pieces of the transform tests: long-double reference arithmetic,
// seeded random data, bitwise comparison and measured-error reporting.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numcore/model/complex.hpp"
#include "numcore/model/model.hpp"

namespace numcore::test {

using LComplex = std::complex<long double>;

inline const long double pi_l = 3.141592653589793238462643383279502884L;

// exp(i * pi * num / den), the argument reduced exactly in integers first so
// the oracle's own phase error stays at long-double level.
inline LComplex phase(long long num, long long den)
{
    long long r = num % (2 * den);
    if (r < 0) {
        r += 2 * den;
    }
    const long double angle = pi_l * static_cast<long double>(r) / static_cast<long double>(den);
    return {std::cos(angle), std::sin(angle)};
}

inline LComplex widen(Complex z) { return {z.re, z.im}; }

inline long double abs_error(Complex got, LComplex want) { return std::abs(widen(got) - want); }

// exp(i pi num / den) looked up in a table of the 2 den distinct values, each
// computed once by phase(): the same values, for the direct sums over long
// lines and large lattices.
struct PhaseTable {
    long long den;
    std::vector<LComplex> values;

    LComplex operator()(long long num) const
    {
        long long r = num % (2 * den);
        return values[static_cast<std::size_t>(r < 0 ? r + 2 * den : r)];
    }
};

inline PhaseTable phase_table(long long den)
{
    PhaseTable t{den, std::vector<LComplex>(static_cast<std::size_t>(2 * den))};
    for (long long k = 0; k < 2 * den; ++k) {
        t.values[static_cast<std::size_t>(k)] = phase(k, den);
    }
    return t;
}

// L'[k] = scale * sum_j L[j] exp(sigma 2 pi i jk/N), summed directly.
inline std::vector<LComplex> direct_dft(const Complex* in, int n, int sigma, long double scale)
{
    const PhaseTable e = phase_table(n);
    std::vector<LComplex> out(n);
    for (int k = 0; k < n; ++k) {
        LComplex sum = 0.0L;
        for (int j = 0; j < n; ++j) {
            sum += widen(in[j]) * e(2LL * sigma * j * k);
        }
        out[k] = scale * sum;
    }
    return out;
}

inline Complex random_complex(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    const double re = d(rng);
    return {re, d(rng)};
}

inline Complex random_real(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    return {d(rng), 0.0};
}

template <class T>
bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Measured maxima go into the test report (--gtest_output=xml) as well as the log.
inline void report(const std::string& key, long double value)
{
    std::ostringstream s;
    s.precision(3);
    s << std::scientific << static_cast<double>(value);
    testing::Test::RecordProperty(key, s.str());
}

// A model whose beta is not 1, so that misplaced 1/beta or beta factors show.
inline Model model_with_beta_2_5()
{
    ModelParameters p = flexgreen_parameters;
    p.temperature = 0.4;
    return make_model(p);
}

// Every line of `text` equals "flag error"; returns the number of lines, or
// -1 when anything else was written.
inline int flag_error_lines(const std::string& text)
{
    int count = 0;
    std::size_t pos = 0;
    const std::string line = "flag error\n";
    while (pos < text.size()) {
        if (text.compare(pos, line.size(), line) != 0) {
            return -1;
        }
        pos += line.size();
        ++count;
    }
    return count;
}

} // namespace numcore::test
