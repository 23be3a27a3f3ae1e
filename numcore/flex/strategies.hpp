#pragma once
// The solver's strategies, each a small public part with its contract:
// the mixer (which next Sigma the map is fed), the mu search (which mu gives
// the target density), the instability hold (which U the RPA denominators
// use) and the stop rule (when the map has settled). Settings (solver.hpp)
// chooses among them; its defaults are the solver's long-standing behaviour.
//
// All of them are deterministic: the same inputs give the same bytes, for any
// thread count.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "numcore/flex/representation.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex {

// ---- mixers ---------------------------------------------------------------
// A mixer is called once per non-final step with the map's input sigma and its
// residual F = Sigma' - Sigma (same size, node-major as every fermionic
// field) and overwrites sigma with the next input. It may keep a history
// between calls; one mixer serves one solve.
class Mixer {
public:
    virtual ~Mixer() = default;
    virtual void mix(std::vector<Complex>& sigma, std::span<const Complex> residual) = 0;
};

// Sigma <- Sigma + w F.
class LinearMixer final : public Mixer {
public:
    explicit LinearMixer(double weight) : weight_(weight) {}
    void mix(std::vector<Complex>& sigma, std::span<const Complex> residual) override;

private:
    double weight_;
};

// Anderson (Pulay) mixing over the last `depth` steps: with dx_i, dF_i the
// differences of successive inputs and residuals, gamma minimises
// |F - sum gamma_i dF_i| and
//   Sigma <- Sigma + a F - sum gamma_i (dx_i + a dF_i),   a = weight.
// Nearly dependent differences (a singular Gram matrix) restart the history.
// Keeps 2 x depth fields of sigma's size. 1 <= depth <= max_depth.
class AndersonMixer final : public Mixer {
public:
    static constexpr int max_depth = 20;
    // Fields are `shape.fermion_slices` slices of `shape.sites` values;
    // inner products are summed slice by slice in slice order.
    AndersonMixer(int depth, double weight, const FieldShape& shape, int threads);
    ~AndersonMixer() override;
    void mix(std::vector<Complex>& sigma, std::span<const Complex> residual) override;

private:
    struct History;
    std::unique_ptr<History> h_;
};

// Builds the mixer of a solve for fields of `shape` on `threads` threads.
using MixerFactory = std::function<std::unique_ptr<Mixer>(const FieldShape& shape, int threads)>;

// ---- the mu search ----------------------------------------------------------
struct MuResult {
    double mu;
    double density;
};

// The mu at which the density of G(sigma, mu) on the band is `target`, to
// `tolerance` in the density, starting from mu0.
using MuSearch = std::function<MuResult(const Representation& rep, std::span<const double> eps, double target,
                                        double mu0, std::span<const Complex> sigma, double tolerance)>;

// Newton's method on n(mu) = target, safeguarded: once the target is
// bracketed, a step leaving the bracket is replaced by bisection; before
// that, steps are capped (1, doubling) until the bracket closes. Stops at the
// tolerance, at the density's resolution in mu, or after 400 steps.
MuResult newton_bisection_mu(const Representation& rep, std::span<const double> eps, double target, double mu0,
                             std::span<const Complex> sigma, double tolerance);

// ---- the instability hold -------------------------------------------------
// When U max_q chi0(q, 0) reaches `limit` the RPA denominators use
// U' = limit / max chi0 (so 1 - U' chi0 >= 1 - limit everywhere; the
// prefactors keep U), and the charge denominator 1 + U' chi0 is held at
// 1 - limit should rounding make chi0 negative enough. 0 < limit < 1.
struct StonerHold {
    double limit = 0.999;
    // The U of the denominators for a bubble whose static maximum is chi_max.
    double interaction(double U, double chi_max) const
    {
        if (chi_max > 0.0 && U * chi_max >= limit) {
            return limit / chi_max;
        }
        return U;
    }
    // chi_s = chi0 / (1 - U' chi0), chi_c = chi0 / max(1 + U' chi0, 1 - limit).
    double spin(double Ue, double chi0) const { return chi0 / (1.0 - Ue * chi0); }
    double charge_denominator(double Ue, double chi0) const
    {
        return std::max(1.0 + Ue * chi0, 1.0 - limit);
    }
    double charge(double Ue, double chi0) const { return chi0 / charge_denominator(Ue, chi0); }
};

// The way of the hold's limit towards the instability, stage by stage (the
// solver's Settings::stoner_limit_final). Each stage is the map held at one
// limit L, iterated until it settles; next() is told the stage's limit and
// the Stoner factor s = U max chi0 of its settled, held fixed point (s >= L)
// and gives the next limit. A held map is well conditioned (its spin
// denominator is 1 - L at the peak whatever chi0 does), the map at U is not
// near the instability (1 / (1 - U chi0)^2 amplifies every change of the
// bubble's peak), so the stages carry the self-energy towards the
// instability held, in steps of the distance d = 1 - L, and the map at U is
// only iterated from a held fixed point close to it:
//   * the gap s - L shrinks as d does; from two stages, the secant of the
//     gap in ln d estimates where it closes, and the next d goes half of the
//     way there in ln d; from one stage (or no estimate), d halves. Each
//     stage shrinks d by a factor in [1.25, 4];
//   * once s - L <= release x d, the limit is released to `final_limit` and
//     the last stage iterates the map at U (held only should it reach that).
// Never beyond final_limit, never below L. Deterministic.
//
// HoldSecant::inverse_distance places the stages by another model of the
// gap, for lattices whose peak of chi_s sits on one grid momentum (and its
// images) close to the instability: there the held peak 1 / d dominates the
// self-energy's change, and the gap is close to linear in 1 / d (measured on
// 256 x 256 at T = 0.01 and 0.007: two stages predict the root d* to within
// 15 %, from above). Near the root the held fixed point's Stoner factor moves
// by thousands of times any change of L, and a stage past the root (L > s*)
// is no longer held towards a fixed point: the map at U then wanders, with
// the limit as its only rail. So:
//   * from two stages, the next d is the root of the gap's secant in 1 / d,
//     the whole way (d shrinks by a factor in (1, 4]; the model errs on the
//     side of a larger d, below the root); from one stage (or no estimate),
//     d halves;
//   * intermediate stages settle to stage_tolerance() = 1e-7, so that the
//     gap is known to well below near x d;
//   * once s - L <= near x d (the held fixed point then has s < 1, its spin
//     denominator d - (s - L) >= (1 - near) d), the last stage iterates the
//     map at U with the hold kept as a guard half way between s and 1:
//     1 - (1 - s) / 2, above the solution's Stoner factor (which lies in
//     (L, s) when the gap falls through 0 between them), so an overshoot of
//     the peak costs at most a factor 2 in the spin denominator instead of
//     a denominator of 1 - final_limit. Should that stage settle held, the
//     stages go on from there by the same rules.
enum class HoldSecant { log_distance, inverse_distance };

class MovingHold {
public:
    static constexpr double release = 0.1;
    static constexpr double near = 0.25; // inverse_distance: the guard's release
    explicit MovingHold(double final_limit, HoldSecant secant = HoldSecant::log_distance)
        : final_(final_limit), secant_(secant)
    {
    }
    double next(double limit, double stoner);
    // The residual at which an intermediate stage counts as settled: its
    // Stoner factor is then known to a few times this, below the gaps the
    // next limit is placed by.
    double stage_tolerance() const { return secant_ == HoldSecant::log_distance ? 1e-6 : 1e-7; }

private:
    double next_inverse(double limit, double stoner);
    double final_;
    HoldSecant secant_;
    double last_log_distance_ = 0.0;
    double last_gap_ = -1.0;
    double last_inverse_distance_ = 0.0;
};

// ---- the stop rule ---------------------------------------------------------
// Called with each step's residual |Sigma' - Sigma|_1 / |Sigma'|_1: true when
// the map has settled. The settled step keeps the map's own output Sigma'
// (no mixing) and ends the solve, as converged when the interaction was not
// held, as "held at the Stoner limit" otherwise.
using StopRule = std::function<bool(double residual)>;

// residual < tolerance.
StopRule residual_below(double tolerance);

} // namespace numcore::flex
