#pragma once
// The self-consistent fluctuation-exchange (FLEX) solver for the one-band
// Hubbard model on the L x L square lattice, paramagnetic, in the conventions
// of Bickers, Scalapino and White:
//
//   G(k, i w)  = 1 / (i w_n - (eps(k) - mu) - Sigma(k, i w_n))
//   chi0(q)    = -(T/N_k) sum_k G(k + q) G(k)     [chi0(r, tau) = G(r, tau) G(-r, beta - tau)]
//   chi_s      = chi0 / (1 - U chi0),   chi_c = chi0 / (1 + U chi0)
//   V(q)       = 3/2 U^2 chi_s + 1/2 U^2 chi_c - U^2 chi0
//   Sigma(k)   = (T/N_k) sum_q V(q) G(k - q)      [Sigma(r, tau) = V(r, tau) G(r, tau)]
//   n          = total density, both spins, 0 < n < 2.
//
// The Hartree term U n / 2 is absorbed into mu: the mu reported is the one in
// G above; `hartree` = U n / 2 is reported beside it, so mu + ... forms the
// other convention. Grids, storage order and Fourier conventions: grid.hpp.
//
// The library prints nothing: progress goes to the caller's callback, which
// may also stop the loop (a stop is reported as not converged).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "numcore/flex/grid.hpp"
#include "numcore/model/complex.hpp"

namespace numcore::flex {

struct Parameters {
    double t = 1.0;                 // nearest-neighbour hopping
    double tp = 0.0;                // next-nearest-neighbour hopping t'
    double U = 4.0;                 // on-site interaction
    double temperature = 0.1;       // T
    int side = 32;                  // L
    int frequencies = 1024;         // N: non-negative fermionic frequencies
    std::optional<double> density;  // target n (both spins); exactly one of
    std::optional<double> mu;       // density and mu is set
};

enum class Mixing { linear, anderson };

struct Settings {
    double tolerance = 1e-8;      // on the relative L1 change of Sigma
    int max_iterations = 300;
    Mixing mixing = Mixing::anderson;
    double mixing_weight = 0.5;   // weight of the new Sigma (linear mixing and Anderson's damping)
    int anderson_depth = 5;       // past iterations kept by Anderson mixing
    double density_tolerance = 1e-10;
    double stoner_limit = 0.99;   // U max chi0(q, 0) is held below this while iterating (see solver.cpp)
    int threads = 0;              // <= 0: OpenMP default; results do not depend on it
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

// What a solve needs to resume: mu and Sigma (N x L*L, n >= 0) and the history.
struct State {
    double mu = 0.0;
    std::vector<Complex> sigma;
    std::vector<IterationRecord> history;
};

struct Solution {
    Parameters parameters;
    Grid grid;
    bool converged = false;
    std::string stop_reason;       // "converged", "iteration limit", "stopped by caller"
    int iterations = 0;
    double mu = 0.0;
    double density = 0.0;
    double hartree = 0.0;          // U n / 2
    double stoner = 0.0;           // U max_q chi0(q, 0) of the final G
    double effective_U = 0.0;      // the U in chi_s and chi_c (= U unless held at the limit)
    double chi_s_max = 0.0;        // max_q chi_s(q, 0)
    int chi_s_max_site = 0;        // its momentum site s = ix * L + iy
    std::vector<Complex> g;        // N x L*L
    std::vector<Complex> sigma;    // N x L*L
    std::vector<double> chi0;      // N x L*L, bosonic m = 0..N-1
    std::vector<double> chi_s;
    std::vector<double> chi_c;
    std::vector<IterationRecord> history;
};

// Return false to stop the loop after this iteration (the solution then
// carries stop_reason "stopped by caller" and converged = false).
using Progress = std::function<bool(const IterationRecord&, const State&)>;

// Memory the solve needs at these sizes, in bytes, and the check that refuses
// (std::length_error, message giving the bytes needed) what does not fit.
// The budget is three quarters of the physical memory; the count covers every
// field of the solve at once (Anderson mixing keeps 2 depth + 2 Sigma-sized
// fields besides). Without settings, the default Settings are assumed.
std::size_t solver_memory_bytes(const Parameters& parameters);
std::size_t solver_memory_bytes(const Parameters& parameters, const Settings& settings);

// Validates parameters and settings (std::invalid_argument naming the value).
// `start`: a state to continue from (restart or warm start), or nullptr for
// Sigma = 0 and mu from the bare band.
Solution solve(const Parameters& parameters, const Settings& settings, const State* start,
               const Progress& progress);

// A starting state for `next` from a solution at another temperature (or
// grid): Sigma carried over in frequency, mu kept.
State warm_start(const Solution& previous, const Parameters& next);

} // namespace numcore::flex
