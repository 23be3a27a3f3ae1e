#pragma once
// Closed sums of the Matsubara transforms over the frequency and time grids,
// evaluated directly in long double: the reference for the line and field
// time-frequency transforms, for any frequency count N (the programs: 16).

#include <array>
#include <complex>
#include <span>
#include <vector>

#include "numcore/transforms/matsubara.hpp"
#include "test_support.hpp"

namespace numcore::test::oracle {

// omega_n tau_l = (2n + 1) pi l / 2N and nu_m tau_l = 2 m pi l / 2N: beta cancels
// in every exponent and survives only in the prefactors.

// g[l] = (1/beta) sum_{n=-N}^{N-1} G_n exp(-i omega_n tau_l), G_n = conj(G_{-n-1}) for n < 0.
inline std::vector<LComplex> fermion_freq_to_time(long double beta, std::span<const Complex> g)
{
    const int count = static_cast<int>(g.size());
    const PhaseTable phase = phase_table(2 * count);
    std::vector<LComplex> out(2 * g.size());
    for (int l = 0; l < 2 * count; ++l) {
        LComplex sum = 0.0L;
        for (int n = -count; n < count; ++n) {
            const LComplex gn = n >= 0 ? widen(g[n]) : std::conj(widen(g[-n - 1]));
            sum += gn * phase(-static_cast<long long>(2 * n + 1) * l);
        }
        out[l] = sum / beta;
    }
    return out;
}

// G_n = (beta/2N) sum_{l=0}^{2N-1} g[l] exp(+i omega_n tau_l): the left-point rectangle rule.
inline std::vector<LComplex> fermion_time_to_freq(long double beta, std::span<const Complex> g)
{
    const int times = static_cast<int>(g.size());
    const PhaseTable phase = phase_table(times);
    std::vector<LComplex> out(g.size() / 2);
    for (int n = 0; n < times / 2; ++n) {
        LComplex sum = 0.0L;
        for (int l = 0; l < times; ++l) {
            sum += widen(g[l]) * phase(static_cast<long long>(2 * n + 1) * l);
        }
        out[n] = beta / times * sum;
    }
    return out;
}

// C_m = (beta/2N) sum_{l=0}^{2N-1} c[l] exp(+i nu_m tau_l), m = 0..N.
inline std::vector<LComplex> boson_time_to_freq(long double beta, std::span<const Complex> c)
{
    const int times = static_cast<int>(c.size());
    const PhaseTable phase = phase_table(times);
    std::vector<LComplex> out(c.size() / 2 + 1);
    for (int m = 0; m <= times / 2; ++m) {
        LComplex sum = 0.0L;
        for (int l = 0; l < times; ++l) {
            sum += widen(c[l]) * phase(2LL * m * l);
        }
        out[m] = beta / times * sum;
    }
    return out;
}

// c[l] = (1/beta) [Re C_0 + sum_{m=1}^{N-1} (C_m e^{-i nu_m tau_l} + conj(C_m) e^{+i nu_m tau_l})
//                  + (-1)^l Re C_N].
inline std::vector<LComplex> boson_freq_to_time(long double beta, std::span<const Complex> c)
{
    const int count = static_cast<int>(c.size()) - 1;
    const PhaseTable phase = phase_table(2 * count);
    std::vector<LComplex> out(2 * static_cast<std::size_t>(count));
    for (int l = 0; l < 2 * count; ++l) {
        LComplex sum = static_cast<long double>(c[0].re);
        for (int m = 1; m < count; ++m) {
            const LComplex cm = widen(c[m]);
            sum += cm * phase(-2LL * m * l) + std::conj(cm) * phase(2LL * m * l);
        }
        sum += (l % 2 == 0 ? 1.0L : -1.0L) * static_cast<long double>(c[count].re);
        out[l] = sum / beta;
    }
    return out;
}

// The programs' lines, N = 16.
template <std::size_t M>
std::array<LComplex, M> fixed(const std::vector<LComplex>& v)
{
    std::array<LComplex, M> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

inline std::array<LComplex, 32> oracle_fermion_freq_to_time(long double beta, const FermionLine& g)
{
    return fixed<32>(fermion_freq_to_time(beta, g));
}

inline std::array<LComplex, 16> oracle_fermion_time_to_freq(long double beta, const TimeLine& g)
{
    return fixed<16>(fermion_time_to_freq(beta, g));
}

inline std::array<LComplex, 17> oracle_boson_time_to_freq(long double beta, const TimeLine& c)
{
    return fixed<17>(boson_time_to_freq(beta, c));
}

inline std::array<LComplex, 32> oracle_boson_freq_to_time(long double beta, const BosonLine& c)
{
    return fixed<32>(boson_freq_to_time(beta, c));
}

} // namespace numcore::test::oracle
