// Model constants, grids and the one-particle functions of both programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numcore/model/model.hpp"

namespace {

using numcore::Complex;
using numcore::Model;

const Model flex = numcore::make_model(numcore::flexgreen_parameters);
const Model check = numcore::make_model(numcore::wtcheck_parameters);

TEST(Model, DerivedValues)
{
    for (const Model* m : {&flex, &check}) {
        EXPECT_EQ(m->imaginary_unit, (Complex{0.0, 1.0}));
        EXPECT_EQ(m->beta, 1.0);
        EXPECT_EQ(m->momentum_step, 0.7853981633974483);
        EXPECT_EQ(m->parameters.site_count, 64.0);
        EXPECT_EQ(m->parameters.interaction, 2.0);
    }
    // The broadening is a purely imaginary shift, not the real number 0.1.
    ASSERT_TRUE(check.broadening_shift.has_value());
    EXPECT_EQ(*check.broadening_shift, (Complex{0.0, 0.1}));
    EXPECT_FALSE(flex.broadening_shift.has_value());
}

TEST(Model, BetaAndMomentumStepFollowTheirDefinitions)
{
    numcore::ModelParameters p = numcore::flexgreen_parameters;
    p.temperature = 0.25;
    p.boltzmann_constant = 2.0;
    p.lattice_constant = 0.5;
    const Model m = numcore::make_model(p);
    EXPECT_EQ(m.beta, 2.0);
    EXPECT_EQ(m.momentum_step, (2.0 * p.pi) / 4.0);
}

struct EnergyCase {
    const char* name;
    const Model* model;
    int ix;
    int iy;
    double expected;
};

TEST(Dispersion, GridValuesThatDecidePrintedBits)
{
    const EnergyCase cases[] = {
        {"wtcheck (0,0)", &check, 0, 0, 8.0},
        {"flexgreen (0,0)", &flex, 0, 0, 12.0},
        {"wtcheck (pi,pi)", &check, 4, 4, -8.0},
        {"flexgreen (pi,pi)", &flex, 4, 4, -4.0},
        // cos of the double nearest pi is exactly -1.0: no residue at the zone edge.
        {"wtcheck (0,pi)", &check, 0, 4, 0.0},
        {"flexgreen (0,pi)", &flex, 0, 4, 4.0},
        // cos of the double nearest pi/2 is not zero: a residue, not a zero.
        {"flexgreen (pi/2,pi/2)", &flex, 2, 2, 4.000000000000001},
    };
    for (const auto& c : cases) {
        const double kx = numcore::momentum(*c.model, c.ix);
        const double ky = numcore::momentum(*c.model, c.iy);
        EXPECT_EQ(numcore::dispersion(*c.model, kx, ky), c.expected) << c.name;
    }
    const double half_pi = numcore::momentum(check, 2);
    const double residue = numcore::dispersion(check, half_pi, half_pi);
    EXPECT_NE(residue, 0.0);
    EXPECT_NEAR(residue, 4.9e-16, 0.05e-16);
}

TEST(Dispersion, AgreesWithLongDoubleBandOnTheWholeGridAndBeyond)
{
    for (const Model* m : {&flex, &check}) {
        const auto& p = m->parameters;
        for (int ix = -3; ix < 12; ++ix) {
            for (int iy = -3; iy < 12; ++iy) {
                const double kx = numcore::momentum(*m, ix);
                const double ky = numcore::momentum(*m, iy);
                const long double band = 2.0L * p.hopping * (std::cos((long double)kx) + std::cos((long double)ky)) +
                                         p.energy_offset - p.chemical_potential;
                EXPECT_NEAR(numcore::dispersion(*m, kx, ky), (double)band, 1e-14) << ix << "," << iy;
            }
        }
    }
}

TEST(Fermi, Values)
{
    EXPECT_EQ(numcore::fermi(flex, 0.0), 0.5);
    EXPECT_EQ(numcore::fermi(flex, 1000.0), 0.0); // overflowing exponential, no guard needed
    EXPECT_EQ(numcore::fermi(flex, -1000.0), 1.0);
    for (const double e : {-4.0, -0.3, 0.7, 12.0}) {
        EXPECT_NEAR(numcore::fermi(flex, e), 1.0L / (std::exp((long double)e) + 1.0L), 1e-16) << e;
        // Particle-hole symmetry f(e) + f(-e) = 1.
        EXPECT_NEAR(numcore::fermi(flex, e) + numcore::fermi(flex, -e), 1.0, 1e-16) << e;
    }
}

TEST(Frequencies, MatsubaraGrids)
{
    EXPECT_EQ(numcore::fermion_frequency(flex, 0), (Complex{0.0, flex.parameters.pi}));
    EXPECT_EQ(numcore::boson_frequency(flex, 0), (Complex{0.0, 0.0}));
    for (int n = 0; n < 17; ++n) {
        const Complex f = numcore::fermion_frequency(flex, n);
        const Complex b = numcore::boson_frequency(flex, n);
        EXPECT_EQ(f.re, 0.0);
        EXPECT_EQ(b.re, 0.0);
        EXPECT_NEAR(f.im, (2 * n + 1) * 3.14159265358979323846L, 1e-13);
        EXPECT_NEAR(b.im, (2 * n) * 3.14159265358979323846L, 1e-13);
    }
    // Formed as pi times (n * 2.0 + 1.0), not 2 n pi + pi.
    EXPECT_EQ(numcore::fermion_frequency(flex, 3).im, 3.141592653589793 * 7.0);
}

TEST(BareGreen, ClosedFormsAtEdgeCases)
{
    // flexgreen, k = (0,0), i omega_0: 1 / (-12 + pi i).
    const Complex g = numcore::bare_green(flex, 0.0, 0.0, numcore::fermion_frequency(flex, 0));
    const long double pi = 3.141592653589793L, den = 144.0L + pi * pi;
    EXPECT_NEAR(g.re, -12.0L / den, 1e-17);
    EXPECT_NEAR(g.im, -pi / den, 1e-17);

    // wtcheck, k = (0, pi), z = 0: only the broadening is left in the denominator.
    const double pi_k = numcore::momentum(check, 4);
    EXPECT_EQ(numcore::bare_green(check, 0.0, pi_k, Complex{}), (Complex{0.0, -10.0}));
}

TEST(BareGreen, BroadeningShiftsTheDenominator)
{
    // With the broadening off, the check model is the plain 1 / (z - eps).
    numcore::ModelParameters p = numcore::wtcheck_parameters;
    p.broadening.reset();
    const Model plain = numcore::make_model(p);
    const Complex z{0.0, 2.0};
    for (int ix = 0; ix < 8; ++ix) {
        const double k = numcore::momentum(check, ix);
        const double e = numcore::dispersion(check, k, 0.0);
        EXPECT_EQ(numcore::bare_green(plain, k, 0.0, z), 1.0 / (z - e));
        EXPECT_EQ(numcore::bare_green(check, k, 0.0, z), 1.0 / (Complex{-e, 2.1}));
    }
}

// From the band energy: the bits of bare_green at every grid momentum and
// every fermionic and bosonic frequency of both models (with and without the
// broadening), and at a few off-grid momenta.
TEST(BareGreen, FromTheBandEnergyHasTheSameBits)
{
    for (const Model* model : {&flex, &check}) {
        for (int ix = 0; ix < 8; ++ix) {
            for (int iy = 0; iy < 8; ++iy) {
                const double kx = numcore::momentum(*model, ix) + (ix == 7 ? 0.3 : 0.0);
                const double ky = numcore::momentum(*model, iy);
                const double e = numcore::dispersion(*model, kx, ky);
                for (int n = 0; n < model->extents.fermions; ++n) {
                    for (const Complex z : {numcore::fermion_frequency(*model, n), numcore::boson_frequency(*model, n)}) {
                        const Complex want = numcore::bare_green(*model, kx, ky, z);
                        const Complex got = numcore::bare_green_from_energy(*model, e, z);
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof(Complex)), 0) << ix << " " << iy << " " << n;
                    }
                }
            }
        }
    }
}

} // namespace
