#pragma once
// The results file of `flex` (layout documented in the README):
//
//   /                 attributes program, version, input (the input file's text),
//                     input_file, overrides, t, tp, U, n or mu, L (square grids
//                     only), L1, L2, N (basis = "matsubara" only), temperatures,
//                     channels, and after a sweep with pairing Tc_d_x2y2, Tc_note
//   /T_<T>            one group per temperature (T written shortest round-trip,
//                     e.g. T_0.05): attributes T, beta, mu, density, hartree,
//                     iterations, converged, stop_reason, stoner, chi_s_max,
//                     chi_s_max_q; datasets G, sigma (complex, slices x L1 x L2),
//                     chi_s, chi_c (slices x L1 x L2), history
//   /T_<T>/basis      what each slice is, on both representations: attributes
//                     kind ("matsubara" | "dlr"), beta, and N (uniform grid) or
//                     Lambda = beta omega_max, eps, omega_max (DLR); datasets
//                     fermion_n, boson_m (int64: slice i of G, sigma is at
//                     w = (2 fermion_n[i] + 1) pi T, slice j of chi_s, chi_c at
//                     nu = 2 boson_m[j] pi T), tau (time nodes / beta), and on
//                     the DLR omega (its real frequencies, beta = 1 units).
//                     Uniform grid: fermion_n = boson_m = 0..N-1, tau = l/(2N),
//                     l = 0..2N
//   /T_<T>/eliashberg attributes lambda_<c>, converged_<c>, iterations_<c>;
//                     datasets gap_<c> (slices x L1 x L2, fermionic)
//   /T_<T>/chi0       only while the temperature's pairing stage is still to
//                     come (FLEX converged, pairing asked for, no eliashberg
//                     group yet): the bubble the pairing kernel is built from
//   /summary          one row per temperature group, in sweep order
//   /restart          where an unfinished run goes on: attributes T, mu;
//                     datasets sigma, history; group basis (as above, at T)
//
// Checkpoints: two working copies beside the target, <file>.partial-a and
// <file>.partial-b, take the writes in turn. A write brings the copy that is
// not the target up to date (the temperature groups it lacks copied from the
// other, once each), writes what changed, flushes and syncs it, and publishes
// it by a hard link renamed over the target (the folder synced after). The
// target is never written in place, so it is always a complete file, and a
// checkpoint costs what changed: the running state, the summary, and a
// finished temperature group twice (once into each copy). The copies share
// their bytes with the target until the next write and are removed when the
// writer ends; the next run removes any a SIGKILL left (output.hpp: only
// when the killed run's lock shows they were its own).

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "apps/flex/config.hpp"
#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace flexapp {

// "T_0.05": the shortest decimal that reads back as T.
std::string temperature_group(double temperature);

// One row of /summary: what a finished (or stopped unconverged) temperature left.
struct SummaryRow {
    double temperature = 0.0;
    double mu = 0.0;
    double density = 0.0;
    long long iterations = 0;
    bool converged = false;
    double stoner = 0.0;
    double chi_s_max = 0.0;
    std::vector<double> lambdas; // per requested channel (NaN without pairing)
    bool paired = true;          // false: converged, pairing asked for and still to come
};

SummaryRow summarise(const numcore::flex::Solution& solution,
                     const std::vector<numcore::eliashberg::ChannelResult>& pairing, std::size_t channels);

// Where an unfinished temperature goes on.
// lambda_d_x2y2 = 1 over the sweep, from the converged rows with a lambda, in
// sweep order: the one T_c both the file and the terminal report. Empty when
// the run has no d_x2y2 channel or a single temperature.
std::optional<numcore::eliashberg::Crossing> sweep_crossing(const RunConfig& config,
                                                            const std::vector<SummaryRow>& rows);

struct Pending {
    double temperature = 0.0;
    numcore::flex::State state;
};

// The running state as a checkpoint writes it (nothing copied).
struct PendingRef {
    double temperature = 0.0;
    const numcore::flex::State* state = nullptr;
};

// What a restart file holds besides its finished groups.
struct Resumed {
    std::vector<SummaryRow> rows;   // all groups of the file, in sweep order
    std::optional<Pending> pending;
    // A temperature whose FLEX solution converged but whose pairing stage did
    // not finish: the solution as it was written, bit for bit.
    std::optional<numcore::flex::Solution> unpaired;
};

// The whole run as the file sees it; `commit` writes it. The caller holds
// the output's lock (output.hpp) for the writer's whole life.
class ResultsWriter {
public:
    ResultsWriter(const RunConfig& config, std::string version);
    ~ResultsWriter();  // removes the working copies; the target stays
    ResultsWriter(const ResultsWriter&) = delete;
    ResultsWriter& operator=(const ResultsWriter&) = delete;

    // Carry the groups and rows of a restart file over (the first commit copies them).
    void resume_from(const std::string& path, const Resumed& resumed);

    const std::vector<SummaryRow>& rows() const { return rows_; }
    int commits() const { return commits_; }

    // Writes the file: all earlier groups, `finished` (a temperature group,
    // replacing one of the same temperature), and `pending` (nullptr: no
    // /restart group). With `awaiting_pairing`, `finished` is a converged
    // FLEX solution whose pairing stage comes next: its group keeps chi0 and
    // its row no lambdas, so that a restart does the pairing stage alone.
    void commit(const numcore::flex::Solution* finished,
                const std::vector<numcore::eliashberg::ChannelResult>* pairing, const PendingRef* pending,
                bool awaiting_pairing = false);

private:
    const RunConfig& config_;
    std::string version_;
    std::string source_;            // the file holding the latest groups ("" for none)
    std::vector<SummaryRow> rows_;  // groups present in source_, sweep order
    std::string work_[2];           // the two working copies
    std::string link_;              // the second name a copy is published by
    bool exists_[2] = {false, false};
    std::vector<std::string> current_[2]; // groups of each copy that hold the latest content
    int next_ = 0;                  // the copy the next commit writes
    int commits_ = 0;
};

// Reads a restart file and checks it was written for the same model, grid,
// representation and temperatures as `config` (InputError naming the first
// difference, with both values, otherwise: a changed eps or omega_max of the
// DLR included), and that it is whole and could have come from this model:
// every group the summary lists is there with datasets of the run's shapes,
// the summary agrees with the groups' attributes, each basis group holds the
// nodes its own settings make (rebuilt and compared node by node), every
// stored number is finite and within the model's physical ranges (mu near the
// band's own extremes over the grid, |G| <= 1/(pi T), Sigma bounded, the
// density the input's, chi_s_max the largest static chi_s at chi_s_max_q, a
// momentum of the grid, pairing eigenvalues within what the kernel allows)
// (InputError naming the object otherwise). Every dataset is read once.
Resumed read_restart(const std::string& path, const RunConfig& config);

} // namespace flexapp
