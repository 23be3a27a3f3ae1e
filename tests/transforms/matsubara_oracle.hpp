#pragma once
// Closed sums of the Matsubara transforms over the frequency and time grids,
// evaluated directly in long double: the reference for the line and field
// time-frequency transforms.

#include <array>
#include <complex>

#include "numcore/transforms/matsubara.hpp"
#include "test_support.hpp"

namespace numcore::test::oracle {

// omega_n tau_l = (2n + 1) pi l / 32 and nu_m tau_l = 2 m pi l / 32: beta cancels
// in every exponent and survives only in the prefactors.

// g[l] = (1/beta) sum_{n=-16}^{15} G_n exp(-i omega_n tau_l), G_n = conj(G_{-n-1}) for n < 0.
inline std::array<LComplex, 32> oracle_fermion_freq_to_time(long double beta, const FermionLine& g)
{
    std::array<LComplex, 32> out{};
    for (int l = 0; l < 32; ++l) {
        LComplex sum = 0.0L;
        for (int n = -16; n <= 15; ++n) {
            const LComplex gn = n >= 0 ? widen(g[n]) : std::conj(widen(g[-n - 1]));
            sum += gn * phase(-static_cast<long long>(2 * n + 1) * l, 32);
        }
        out[l] = sum / beta;
    }
    return out;
}

// G_n = (beta/32) sum_{l=0}^{31} g[l] exp(+i omega_n tau_l): the left-point rectangle rule.
inline std::array<LComplex, 16> oracle_fermion_time_to_freq(long double beta, const TimeLine& g)
{
    std::array<LComplex, 16> out{};
    for (int n = 0; n < 16; ++n) {
        LComplex sum = 0.0L;
        for (int l = 0; l < 32; ++l) {
            sum += widen(g[l]) * phase(static_cast<long long>(2 * n + 1) * l, 32);
        }
        out[n] = beta / 32.0L * sum;
    }
    return out;
}

// C_m = (beta/32) sum_{l=0}^{31} c[l] exp(+i nu_m tau_l), m = 0..16.
inline std::array<LComplex, 17> oracle_boson_time_to_freq(long double beta, const TimeLine& c)
{
    std::array<LComplex, 17> out{};
    for (int m = 0; m < 17; ++m) {
        LComplex sum = 0.0L;
        for (int l = 0; l < 32; ++l) {
            sum += widen(c[l]) * phase(2LL * m * l, 32);
        }
        out[m] = beta / 32.0L * sum;
    }
    return out;
}

// c[l] = (1/beta) [Re C_0 + sum_{m=1}^{15} (C_m e^{-i nu_m tau_l} + conj(C_m) e^{+i nu_m tau_l})
//                  + (-1)^l Re C_16].
inline std::array<LComplex, 32> oracle_boson_freq_to_time(long double beta, const BosonLine& c)
{
    std::array<LComplex, 32> out{};
    for (int l = 0; l < 32; ++l) {
        LComplex sum = static_cast<long double>(c[0].re);
        for (int m = 1; m <= 15; ++m) {
            const LComplex cm = widen(c[m]);
            sum += cm * phase(-2LL * m * l, 32) + std::conj(cm) * phase(2LL * m * l, 32);
        }
        sum += (l % 2 == 0 ? 1.0L : -1.0L) * static_cast<long double>(c[16].re);
        out[l] = sum / beta;
    }
    return out;
}

} // namespace numcore::test::oracle
