// The solver's parts on their own: the map called alone gives the solver's
// first step, user-supplied strategies reach the loop, every field operation
// goes through the representation the settings name (the pairing solver
// included), and the band is what the model says.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/flex_map.hpp"
#include "numcore/flex/matsubara_grid.hpp"
#include "numcore/flex/solver.hpp"

namespace {

using numcore::Complex;
using namespace numcore::flex;

// A small point shared by the tests below. The hopping t is left at its default. The band test
// repeats values that follow from this function (side 8, 64 sites, the factor 0.8, the width 8),
// so changing side or tp here means changing them there.
Parameters point()
{
    Parameters p;
    p.side = 8;
    p.frequencies = 32;
    p.temperature = 0.1;
    p.U = 2.0;
    p.tp = -0.2;
    p.density = 0.9;
    return p;
}

// Stricter than ==: zeros of opposite sign count as different, while NaNs with equal bits count as
// equal. The size check comes first so that memcmp never reads past the shorter vector. T must
// have no padding bytes.
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// One step of linear mixing with weight 1 from Sigma = 0 is the map's output.
TEST(Seams, TheMapAloneIsTheSolversFirstStep)
{
    const Parameters p = point();
    Settings one;
    one.mixing = Mixing::linear;
    one.mixing_weight = 1.0;
    one.max_iterations = 1;
    one.tolerance = 1e-300; // no step settles
    const Solution s = solve(p, one, nullptr, nullptr);

    // From here the first step is rebuilt by hand: grid, representation, band, then mu for Sigma =
    // 0, and the map last because it takes mu as an input.
    const Grid grid = make_grid(p.side, p.frequencies, p.temperature);
    const auto rep = uniform_matsubara(grid, 1);
    const Band band = square_band(grid, p.t, p.tp);
    const std::vector<Complex> zero(rep->shape().fermion_values());
    // The density tolerance comes from the same settings as the solver's run; another tolerance
    // could stop the search at a slightly different mu, and the byte comparison of Sigma would
    // fail. Dereferencing the density relies on point() having set it.
    const MuResult mu = newton_bisection_mu(*rep, band.eps, *p.density, 0.0, zero, one.density_tolerance);
    MapWorkspace ws(rep->shape());
    const MapResult step = flex_map(*rep, band.eps, p.U, StonerHold{one.stoner_limit}, mu.mu, zero, ws);
    // The map leaves its new Sigma in the workspace, so it is copied out into a vector for
    // same_bytes.
    const std::vector<Complex> fresh(ws.new_sigma().begin(), ws.new_sigma().end());
    EXPECT_TRUE(same_bytes(fresh, s.sigma));
    EXPECT_EQ(step.stoner, s.history[0].stoner);
    EXPECT_EQ(step.effective_U, s.history[0].effective_U);
}

// A mixer handed in through the settings is the one the loop uses.
TEST(Seams, SuppliedMixerAndStopRuleReachTheLoop)
{
    const Parameters p = point();
    Settings builtin;
    builtin.mixing = Mixing::linear;
    builtin.mixing_weight = 0.4;
    builtin.max_iterations = 6;
    const Solution a = solve(p, builtin, nullptr, nullptr);

    Settings supplied = builtin;
    // The copy keeps the step limit of the first run, but asks for the other mixing. If the solver
    // ignored the factory, it would mix differently and the comparison of Sigma would show it.
    supplied.mixing = Mixing::anderson; // overridden by the supplied mixer
    int made = 0;
    supplied.mixer = [&](const FieldShape&, int) {
        ++made;
        // The weight must equal builtin.mixing_weight, otherwise the two runs part ways after the
        // first step.
        return std::make_unique<LinearMixer>(0.4);
    };
    std::vector<double> seen;
    supplied.stop_rule = [&](double residual) {
        seen.push_back(residual);
        // Never stopping leaves the iteration limit as the only end, so the rule is expected to be
        // asked once per step, six times in all.
        return false;
    };
    const Solution b = solve(p, supplied, nullptr, nullptr);
    // One call means the mixer is made once per solve and kept through the loop; a mixer with a
    // history depends on that.
    EXPECT_EQ(made, 1);
    // Fatal, because the loop below indexes a.history by the entries of seen. That also relies on
    // the built-in run taking all six steps without settling.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(same_bytes(a.sigma, b.sigma));
    EXPECT_EQ(a.mu, b.mu);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], a.history[i].residual);
    }
}

// A representation that forwards to the uniform grid and counts its calls.
class Counting final : public Representation {
public:
    // Both pointers must be non-null, as the methods dereference them unchecked. The counter is
    // shared with the test, so it can be read while the solver holds the wrapper, and it outlives
    // whichever of them goes first.
    explicit Counting(std::shared_ptr<const Representation> inner, std::shared_ptr<int> calls)
        : inner_(std::move(inner)), calls_(std::move(calls))
    {
    }
    FieldShape shape() const override { return inner_->shape(); }
    double beta() const override { return inner_->beta(); }
    int threads() const override { return inner_->threads(); }
    std::shared_ptr<const Representation> with_threads(int threads) const override
    {
        // The copy with another thread count is wrapped again and given the same counter.
        // Returning the inner object's copy directly would let later calls go past the count.
        return std::make_shared<Counting>(inner_->with_threads(threads), calls_);
    }
    void propagator(std::span<const double> xi, std::span<const Complex> s, std::span<Complex> g) const override
    {
        // A const method may do this because the constness covers the pointer, not the int it
        // points to. The int is not atomic, so counted methods must not be called concurrently.
        // Calls that the inner object makes on itself do not pass through here and are not
        // counted.
        ++*calls_;
        inner_->propagator(xi, s, g);
    }
    void propagator_to_time(std::span<const double> xi, std::span<const Complex> g,
                            std::span<double> g_rt) const override
    {
        ++*calls_;
        inner_->propagator_to_time(xi, g, g_rt);
    }
    void bubble_in_time(std::span<const double> g_rt, std::span<double> c) const override
    {
        ++*calls_;
        inner_->bubble_in_time(g_rt, c);
    }
    void self_energy_product(std::span<const double> g_rt, double u2, std::span<double> v) const override
    {
        ++*calls_;
        inner_->self_energy_product(g_rt, u2, v);
    }
    void fermion_to_frequency(std::span<const double> f_rt, std::span<Complex> f) const override
    {
        ++*calls_;
        inner_->fermion_to_frequency(f_rt, f);
    }
    void fermion_to_time(std::span<const Complex> f, std::span<double> f_rt) const override
    {
        ++*calls_;
        inner_->fermion_to_time(f, f_rt);
    }
    void boson_to_frequency(std::span<const double> c_rt, std::span<double> c) const override
    {
        ++*calls_;
        inner_->boson_to_frequency(c_rt, c);
    }
    void boson_to_time(std::span<const double> c, std::span<double> c_rt) const override
    {
        ++*calls_;
        inner_->boson_to_time(c, c_rt);
    }
    DensityValue density(std::span<const double> eps, double mu, std::span<const Complex> s) const override
    {
        ++*calls_;
        return inner_->density(eps, mu, s);
    }
    void at_lowest_frequency(std::span<const Complex> f, std::span<Complex> out) const override
    {
        // Forwarded without counting, like the other plain lookups and sums in this class. The
        // count is thus a sign of use rather than a total, and the test only checks that it grows.
        inner_->at_lowest_frequency(f, out);
    }
    void at_lowest_frequency(std::span<const double> f, std::span<double> out) const override
    {
        inner_->at_lowest_frequency(f, out);
    }
    void at_zero_boson_frequency(std::span<const double> c, std::span<double> out) const override
    {
        inner_->at_zero_boson_frequency(c, out);
    }
    double fermion_slice_sum(const std::function<double(std::size_t)>& part) const override
    {
        return inner_->fermion_slice_sum(part);
    }
    std::vector<Complex> carry_over(const Representation& from, std::span<const Complex> s) const override
    {
        // The source is passed on as it is, so it may itself be a Counting object and not the
        // inner type.
        return inner_->carry_over(from, s);
    }
    void at_frequency(double w, std::span<const Complex> f, std::span<Complex> out) const override
    {
        inner_->at_frequency(w, f, out);
    }
    void even_fermion_to_time(std::span<const double> f, std::span<const double> weight, std::span<double> f_rt,
                              std::vector<Complex>& work) const override
    {
        ++*calls_;
        inner_->even_fermion_to_time(f, weight, f_rt, work);
    }
    double at_zero_time(std::span<const double> f_rt, std::size_t site) const override
    {
        return inner_->at_zero_time(f_rt, site);
    }

private:
    std::shared_ptr<const Representation> inner_;
    std::shared_ptr<int> calls_;
};

TEST(Seams, SolverAndPairingGoThroughTheRepresentationTheSettingsName)
{
    const Parameters p = point();
    const Solution plain = solve(p, Settings{}, nullptr, nullptr);
    auto calls = std::make_shared<int>(0);
    Settings s;
    s.representation = [&](const Grid& grid, int threads) {
        return std::make_shared<Counting>(uniform_matsubara(grid, threads), calls);
    };
    const Solution wrapped = solve(p, s, nullptr, nullptr);
    // A copy of the number, not of the pointer, so that later calls can be told apart from those
    // of the solve.
    const int after_solve = *calls;
    EXPECT_GT(after_solve, 0);
    EXPECT_TRUE(same_bytes(plain.sigma, wrapped.sigma));
    EXPECT_TRUE(same_bytes(plain.chi_s, wrapped.chi_s));

    const numcore::eliashberg::Channel d[] = {numcore::eliashberg::Channel::d_x2y2};
    // The plain solution has no access to the counter, so any growth checked below comes from the
    // wrapped one.
    const auto a = numcore::eliashberg::solve(plain, d, {});
    const auto b = numcore::eliashberg::solve(wrapped, d, {});
    EXPECT_GT(*calls, after_solve); // the kernel used the solution's representation
    EXPECT_EQ(a[0].lambda, b[0].lambda);
    EXPECT_TRUE(same_bytes(a[0].gap, b[0].gap));
}

// The band the solution carries: the model's eps, invariant under the
// square's group bit for bit, with its width.
TEST(Seams, TheSolutionCarriesTheModelsBand)
{
    const Solution s = solve(point(), Settings{}, nullptr, nullptr);
    ASSERT_EQ(s.band.eps.size(), 64u);
    EXPECT_EQ(s.band.group, PointGroup::C4v);
    const int L = 8;
    // Starting values far outside the band, so the first site replaces both.
    double lo = 1e300;
    double hi = -1e300;
    for (int x = 0; x < L; ++x) {
        for (int y = 0; y < L; ++y) {
            const double kx = 2 * M_PI * x / L;
            const double ky = 2 * M_PI * y / L;
            const double e = s.band.eps[std::size_t(x * L + y)];
            // With t = 1 and t' = -0.2 the second term is -4 t' = 0.8. A tolerance is needed here
            // because the cosines are rounded, whereas the symmetry checks that follow are exact:
            // cosines at k and 2 pi - k may differ in the last bit, and the band must not inherit
            // that.
            EXPECT_NEAR(e, -2.0 * (std::cos(kx) + std::cos(ky)) + 0.8 * std::cos(kx) * std::cos(ky), 1e-14);
            // the group's images: (y, x), (-x, y), (x, -y)
            EXPECT_EQ(e, s.band.eps[std::size_t(y * L + x)]);
            // The outer modulo maps x = 0 to itself, since (8 - 0) % 8 = 0, while x = 3 goes to 5.
            // Together with the swap, these reflections generate all eight elements of the group;
            // swapping and then reflecting is a quarter turn.
            EXPECT_EQ(e, s.band.eps[std::size_t(((L - x) % L) * L + y)]);
            EXPECT_EQ(e, s.band.eps[std::size_t(x * L + (L - y) % L)]);
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
    }
    // Exact equality: the width is that of the sampled energies on this grid. With L = 8 both
    // extremes are sampled, as x = 4 gives k = pi.
    EXPECT_EQ(s.band.bandwidth, hi - lo);
    EXPECT_NEAR(s.band.bandwidth, 8.0, 1e-14); // -3.2 at (0, 0), 4.8 at (pi, pi)
}

} // namespace
