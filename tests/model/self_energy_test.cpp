// The self-energy and Dyson step: what it reads, what it writes, and the
// special cases whose result is known without running the step.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "numcore/model/self_energy.hpp"
#include "numcore/transforms/field_transforms.hpp"
#include "physics_support.hpp"

namespace {

using numcore::Complex;
using numcore::FermionField;
using numcore::Model;
using numcore::TimeField;

const Model model = numcore::make_model(numcore::flexgreen_parameters);

template <typename Field>
void randomise(Field& field, std::mt19937_64& rng, double scale = 1.0)
{
    std::uniform_real_distribution<double> u(-scale, scale);
    for (auto& plane : field) {
        for (auto& line : plane) {
            for (auto& z : line) {
                z = Complex{u(rng), u(rng)};
            }
        }
    }
}

template <typename Field>
bool bitwise_equal(const Field& a, const Field& b)
{
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            for (std::size_t w = 0; w < a[x][y].size(); ++w) {
                // Compare bits, so that -0.0 and 0.0 count as different.
                if (!numcore_test::same_bits(a[x][y][w], b[x][y][w])) {
                    return false;
                }
            }
        }
    }
    return true;
}

// A full set of step arguments with random, moderately sized contents.
struct StepFields {
    FermionField g0, g;
    TimeField g0_time, g_time, chi0_time, v_time;

    explicit StepFields(unsigned seed)
    {
        std::mt19937_64 rng(seed);
        randomise(g0, rng, 0.1);
        randomise(g, rng, 0.1);
        randomise(g0_time, rng, 0.5);
        randomise(g_time, rng, 10.0); // entry value must not matter
        randomise(chi0_time, rng, 0.05);
        randomise(v_time, rng, 0.05);
    }
    void step() { numcore::self_energy_dyson_step(model, g0, g0_time, g, g_time, chi0_time, v_time); }
};

// The time image that the step must leave in g_time: the entry g taken to
// real space and then to imaginary time.
TimeField time_image(FermionField g)
{
    TimeField t{};
    numcore::fermion_field_lattice_fft(model, g, -1);
    numcore::fermion_field_time_freq(model, t, g, -1);
    return t;
}

TEST(SelfEnergyStep, ReadOnlyFieldsAreBitwiseUnchanged)
{
    const auto f = std::make_unique<StepFields>(1);
    const auto before = std::make_unique<StepFields>(*f);
    f->step();
    EXPECT_TRUE(bitwise_equal(f->g0, before->g0));
    EXPECT_TRUE(bitwise_equal(f->g0_time, before->g0_time));
    EXPECT_TRUE(bitwise_equal(f->chi0_time, before->chi0_time));
    EXPECT_TRUE(bitwise_equal(f->v_time, before->v_time));
    EXPECT_FALSE(bitwise_equal(f->g, before->g));
}

TEST(SelfEnergyStep, WithoutBubbleAndExchangeTheResultIsTheBarePropagator)
{
    const auto f = std::make_unique<StepFields>(2);
    f->chi0_time = TimeField{};
    f->v_time = TimeField{};
    const auto expected_time = std::make_unique<TimeField>(time_image(f->g));
    f->step();
    // A zero self-energy makes every Dyson denominator exactly one.
    EXPECT_TRUE(bitwise_equal(f->g, f->g0));
    EXPECT_TRUE(bitwise_equal(f->g_time, *expected_time));
}

TEST(SelfEnergyStep, WithoutExchangeOnlyTheBubbleTermCounts)
{
    const auto f = std::make_unique<StepFields>(3);
    f->v_time = TimeField{};
    const auto other = std::make_unique<StepFields>(*f);
    other->g0_time = TimeField{};
    f->step();
    other->step();
    EXPECT_TRUE(bitwise_equal(f->g, other->g));

    // And that term is the transform of g_time * chi0_time, fed to the Dyson equation.
    const auto entry = std::make_unique<StepFields>(3);
    const auto product = std::make_unique<TimeField>(time_image(entry->g));
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int l = 0; l < 32; ++l)
                (*product)[x][y][l] = (*product)[x][y][l] * entry->chi0_time[x][y][l];
    const auto sigma = std::make_unique<FermionField>();
    numcore::fermion_field_time_freq(model, *product, *sigma, +1);
    numcore::fermion_field_lattice_fft(model, *sigma, +1);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int n = 0; n < 16; ++n) {
                const Complex g0 = entry->g0[x][y][n];
                const Complex expected = g0 / (1.0 - g0 * (*sigma)[x][y][n]);
                ASSERT_EQ(f->g[x][y][n], expected) << x << "," << y << "," << n;
            }
}

TEST(SelfEnergyStep, EntryValueOfTheTimeImageDoesNotMatter)
{
    const auto a = std::make_unique<StepFields>(4);
    const auto b = std::make_unique<StepFields>(*a);
    b->g_time = TimeField{};
    a->step();
    b->step();
    EXPECT_TRUE(bitwise_equal(a->g, b->g));
    EXPECT_TRUE(bitwise_equal(a->g_time, b->g_time));
}

} // namespace
