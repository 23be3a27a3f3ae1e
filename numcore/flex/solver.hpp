#pragma once
// The self-consistent fluctuation-exchange (FLEX) solver for the one-band
// Hubbard model on the L x L square lattice, or any lattice and hopping list
// (Parameters::band, band.hpp), paramagnetic, in the conventions of Bickers,
// Scalapino and White:
//
//   G(k, i w)  = 1 / (i w_n - (eps(k) - mu) - Sigma(k, i w_n))
//   chi0(q)    = -(T/N_k) sum_k G(k + q) G(k)     [chi0(r, tau) = G(r, tau) G(-r, beta - tau)]
//   chi_s      = chi0 / (1 - U chi0),   chi_c = chi0 / (1 + U chi0)
//   V(q)       = 3/2 U^2 chi_s + 1/2 U^2 chi_c - U^2 chi0
//   Sigma(k)   = (T/N_k) sum_q V(q) G(k - q)      [Sigma(r, tau) = V(r, tau) G(r, tau)]
//   n          = total density, both spins, 0 < n < 2.
//
// The Hartree convention is band.hpp's (the one place it is stated): U n / 2
// is absorbed into mu, `hartree` = U n / 2 is reported beside it. Grids,
// storage order and Fourier conventions: grid.hpp.
//
// solve() is a short composition of parts, each public with its contract:
//   the start      a State checked (or Sigma = 0) and mu for the target density;
//   the map        flex_map(): Sigma -> Sigma' at fixed mu (flex_map.hpp);
//   the stop rule  Settings::stop_rule, default residual < tolerance;
//   the mixer      Settings::mixer, default Anderson or linear by `mixing`;
//   the mu search  Settings::mu_search, default Newton in a bisection bracket;
//   the hold       StonerHold{stoner_limit} (strategies.hpp);
// on a band made once (band.hpp, carried by the Solution) and a frequency
// representation (representation.hpp; the uniform Matsubara grid unless
// Settings::representation says otherwise), through which every field
// operation goes.
//
// Numerics (details in flex_map.hpp and imaginary_time.hpp): convolutions are
// products in (r, tau) reached by FFTs; the bare propagator's image is exact;
// the interaction's 1/nu^2 part U^2 chi0 never goes through a truncated sum;
// time integrals are exact for the piecewise-cubic interpolant (O(N^-4)), the
// self-energy errs by O(N^-3). mu is re-solved after every new Sigma (Newton
// in a bisection bracket) so that the density sum, whose truncation errs by
// O(N^-3), hits the target to density_tolerance.
//
// Mixing: the residual is |Sigma' - Sigma|_1 / |Sigma'|_1 with Sigma' the
// map's output from the current Sigma; linear mixing takes
// Sigma + w (Sigma' - Sigma), Anderson mixing the Pulay combination of the
// last anderson_depth steps. When the residual falls below the tolerance the
// map's output itself is kept and the solve stops as converged; at the
// iteration limit it stops as not converged.
//
// The instability: when U max_q chi0(q, 0) >= stoner_limit the denominators
// of chi_s and chi_c use U' = stoner_limit / max_q chi0(q, 0) for that
// iteration (the prefactors keep U), so 1 - U' chi0 >= 1 - stoner_limit and
// nothing is NaN. Every iteration reports its Stoner factor and U'; the
// Solution reports U' of the final G (effective_U), and chi_s and chi_c are
// built with it. An iteration that settles with U' < U is the fixed point of
// the held map, not the solution at U: it ends with converged = false and
// stop_reason "held at the Stoner limit". The limit's default, 0.999, lies
// above the converged Stoner factor of the benchmark point (64 x 64,
// T = 0.03, U = 4, n = 0.85: 0.9900), where 0.99 would hold it.
//
// Close to the instability (low T: on a finite lattice the Stoner factor of
// the solution stays below 1 but approaches it quickly as T falls) a limit
// near 1 from the start makes the iteration wander: one overshoot of
// U max chi0 past 1 gives a spin denominator of 1 - limit and a self-energy
// far off. Settings::stoner_limit_final moves the hold instead: the iteration
// settles on the held map's fixed point, then the limit moves closer to 1
// and the iteration goes on from there (a continuation in the distance to
// the instability, MovingHold), until a fixed point is reached with the
// interaction not held (converged) or the final limit itself holds it (not
// converged, "held at the Stoner limit", as above). A limit only moves when
// the held map has settled (to the tolerance, or to a residual of 1e-6 for
// a stage that is not the last), so every stage is a fixed point of its map;
// the mixer starts afresh at each stage. Near the instability the map at U
// can have more than one fixed point (solutions whose peak of chi_s sits on
// different grid momenta, or breaks the lattice's symmetry: see
// Settings::symmetrise); which one is reached depends on the way there.
//
// Threads: settings.threads OpenMP threads over independent slices; all sums
// over slices are taken in a fixed order, so the bytes of every result do not
// depend on the thread count.
//
// The library prints nothing: progress goes to the caller's callback, which
// may also stop the loop (a stop is reported as not converged).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "numcore/flex/band.hpp"
#include "numcore/flex/grid.hpp"
#include "numcore/flex/representation.hpp"
#include "numcore/flex/strategies.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex {

struct Parameters {
    double t = 1.0;                 // nearest-neighbour hopping
    double tp = 0.0;                // next-nearest-neighbour hopping t'
    double U = 4.0;                 // on-site interaction
    double temperature = 0.1;       // T
    int side = 32;                  // L, or L1 of an L1 x L2 grid (side2 set)
    int side2 = 0;                  // L2; 0: the square grid, L2 = L1 = side
    int frequencies = 1024;         // N: non-negative fermionic frequencies
    std::optional<double> density;  // target n (both spins); exactly one of
    std::optional<double> mu;       // density and mu is set
    // The band as a lattice and hopping list (band.hpp), used instead of t
    // and t' when set; the square's t, t' given as a list gives the same bits.
    std::optional<BandModel> band;
};

// L2 of the parameters' grid (side on a square grid) and the grid itself
// (make_grid's validation).
inline int second_side(const Parameters& p) { return p.side2 == 0 ? p.side : p.side2; }
Grid parameters_grid(const Parameters& p);

enum class Mixing { linear, anderson };

// The limits solve() enforces on its settings, for callers that check input
// before (the flex program's input check uses these same numbers).
inline constexpr int largest_anderson_depth = AndersonMixer::max_depth;
// The closest to the instability the hold may move: 1 - 1e-12 leaves the
// spin denominator 1 - U' chi0 some four digits above rounding.
inline constexpr double largest_stoner_limit = 1.0 - 1e-12;

struct Settings {
    double tolerance = 1e-8;      // on the relative L1 change of Sigma
    int max_iterations = 300;
    Mixing mixing = Mixing::anderson;
    double mixing_weight = 0.5;   // weight of the new Sigma (linear mixing and Anderson's damping)
    int anderson_depth = 5;       // past iterations kept by Anderson mixing
    double density_tolerance = 1e-10;
    double stoner_limit = 0.999;  // U max chi0(q, 0) is held below this while iterating (see solver.cpp)
    // 0: the hold stays at stoner_limit. Else the hold moves towards the
    // instability up to this limit, in [stoner_limit, largest_stoner_limit]:
    // each time the held map settles, the limit moves closer to the
    // solution's Stoner factor (MovingHold, strategies.hpp), and finally to
    // stoner_limit_final, and the iteration goes on from the held fixed point
    // with a fresh mixer; see "The instability" above.
    double stoner_limit_final = 0.0;
    // How the moving hold places its stages (MovingHold, strategies.hpp):
    // log_distance, the secant of the gap in ln d, half of the way, released
    // to stoner_limit_final; inverse_distance, the secant in 1 / d, the whole
    // way, released to a guard between the held Stoner factor and 1 (for a
    // peak of chi_s on one grid momentum, very close to the instability).
    HoldSecant hold_secant = HoldSecant::log_distance;
    // Sigma averaged over the band's point group (Band::symmetry) at the
    // start and after every mixing step, each slice on its own, the images
    // summed in the group's order of operations. Near the instability the
    // peaks of chi0 that the group makes equal compete: the held and the
    // unheld maps amplify any difference between them (rounding included) and
    // the iteration drifts to, or settles on, a solution that breaks the
    // lattice's symmetry. false: Sigma as the map and the mixer give it.
    bool symmetrise = false;
    int threads = 0;              // <= 0: OpenMP default; results do not depend on it

    // Strategies (strategies.hpp); empty: the defaults above, i.e. `mixing`
    // with mixing_weight and anderson_depth, newton_bisection_mu,
    // residual_below(tolerance), and the uniform Matsubara grid of
    // `frequencies` (matsubara_grid.hpp).
    MixerFactory mixer;
    MuSearch mu_search;
    StopRule stop_rule;
    RepresentationFactory representation;
};

// One iteration as the progress callback and the history see it.
struct IterationRecord {
    int iteration;
    double residual;       // relative L1 change of Sigma
    double mu;
    double density;
    double stoner;         // U max_q chi0(q, 0) of this iteration's bubble
    double effective_U;    // the U used in the RPA denominators (= U unless held at the limit)
    double seconds;        // wall time since the solve began
};

// What a solve needs to resume: mu and Sigma (in the representation's
// storage: N x L*L, n >= 0 on the uniform grid) and the history.
struct State {
    double mu = 0.0;
    std::vector<Complex> sigma;
    std::vector<IterationRecord> history;
};

struct Solution {
    Parameters parameters;
    Grid grid;
    Band band;                     // eps(k) the solve used (band.hpp); read it, never rebuild it
    std::shared_ptr<const Representation> representation; // how the fields below are stored
    bool converged = false;
    std::string stop_reason;       // "converged", "iteration limit", "stopped by caller",
                                   // "held at the Stoner limit" (see above)
    int iterations = 0;
    double mu = 0.0;
    double density = 0.0;
    double hartree = 0.0;          // U n / 2
    double stoner = 0.0;           // U max_q chi0(q, 0) of the final G
    double effective_U = 0.0;      // the U in chi_s and chi_c (= U unless held at the limit)
    double chi_s_max = 0.0;        // max_q chi_s(q, 0)
    int chi_s_max_site = 0;        // its momentum site s = ix * L2 + iy
    // Fields in the representation's storage (representation.hpp); on the
    // uniform grid N x L*L, fermionic n = 0..N-1, bosonic m = 0..N-1; on the
    // DLR r x L*L at its nodes (representation->shape() gives the counts).
    std::vector<Complex> g;
    std::vector<Complex> sigma;
    std::vector<double> chi0;
    std::vector<double> chi_s;
    std::vector<double> chi_c;
    std::vector<IterationRecord> history;
};

// Called after every iteration, the last one included. Return false to stop
// the loop after this iteration (the solution then carries stop_reason
// "stopped by caller" and converged = false, unless this iteration converged).
using Progress = std::function<bool(const IterationRecord&, const State&)>;

// Memory the solve needs at these sizes, in bytes, and the check that refuses
// (std::length_error, message giving the bytes needed) what does not fit.
// The budget is three quarters of the physical memory; the count covers every
// field of the solve at once (Anderson mixing keeps 2 x depth Sigma-sized
// fields besides). Without settings, the default Settings are assumed.
std::size_t solver_memory_bytes(const Parameters& parameters);
std::size_t solver_memory_bytes(const Parameters& parameters, const Settings& settings);
// The same for fields of another representation's shape (Representation::shape()).
std::size_t solver_memory_bytes(const FieldShape& shape, const Settings& settings);
// The budget, and the check solve() makes before it allocates (callers that
// check input up front call the same one).
std::size_t solver_memory_budget();
void check_solver_memory(const Parameters& parameters, const Settings& settings);

// Validates parameters and settings (std::invalid_argument naming the value).
// `start`: a state to continue from (restart or warm start), or nullptr for
// Sigma = 0 and mu from the bare band.
Solution solve(const Parameters& parameters, const Settings& settings, const State* start,
               const Progress& progress);

// A starting state for `next` from a solution at another temperature (or
// frequency count) on the same L1 x L2 lattice (std::invalid_argument
// otherwise): Sigma carried over in frequency, linear in w_n between the old
// frequencies, held below the first, and continued above the last as
// Re Sigma ~ 1/w^2, Im Sigma ~ 1/w; mu kept. On the same grid Sigma is
// handed over unchanged. The history starts empty.
State warm_start(const Solution& previous, const Parameters& next);
// The same into another representation `to` of next's grid (the one its solve
// will use); the carrying over is to's (Representation::carry_over).
State warm_start(const Solution& previous, const Parameters& next, const Representation& to);

} // namespace numcore::flex
