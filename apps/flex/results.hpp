#pragma once
// The results file of `flex` (layout documented in the README):
//
//   /                 attributes program, version, input (the input file's text),
//                     input_file, overrides, t, tp, U, n or mu, L, N, temperatures,
//                     channels, and after a sweep with pairing Tc_d_x2y2, Tc_note
//   /T_<T>            one group per temperature (T written shortest round-trip,
//                     e.g. T_0.05): attributes T, beta, mu, density, hartree,
//                     iterations, converged, stop_reason, stoner, chi_s_max,
//                     chi_s_max_q; datasets G, sigma (complex, N x L x L, n >= 0),
//                     chi_s, chi_c (N x L x L, bosonic m = 0..N-1), history
//   /T_<T>/eliashberg attributes lambda_<c>, converged_<c>, iterations_<c>;
//                     datasets gap_<c> (N x L x L)
//   /summary          one row per temperature group, in sweep order
//   /restart          where an unfinished run goes on: attributes T, mu;
//                     datasets sigma, history
//
// Every write builds a complete new file beside the target and renames it over
// the target, so the target is always the last complete state.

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

// What a restart file holds besides its finished groups.
struct Resumed {
    std::vector<SummaryRow> rows;   // all groups of the file, in sweep order
    std::optional<Pending> pending;
};

// The whole run as the file sees it; `commit` writes it.
class ResultsWriter {
public:
    ResultsWriter(const RunConfig& config, std::string version);

    // Carry the groups and rows of a restart file over (first commit copies them).
    void resume_from(const std::string& path, const Resumed& resumed);

    const std::vector<SummaryRow>& rows() const { return rows_; }

    // Writes the file: all earlier groups, `finished` (a new temperature group,
    // replacing an unconverged one of the same temperature), and `pending`
    // (nullptr: no /restart group).
    void commit(const numcore::flex::Solution* finished,
                const std::vector<numcore::eliashberg::ChannelResult>* pairing, const Pending* pending);

private:
    const RunConfig& config_;
    std::string version_;
    std::string source_;            // file to copy finished groups from ("" for none)
    std::vector<SummaryRow> rows_;  // groups present in source_, sweep order
};

// Reads a restart file and checks it was written for the same model, grid and
// temperatures as `config` (InputError naming the first difference otherwise).
Resumed read_restart(const std::string& path, const RunConfig& config);

} // namespace flexapp
