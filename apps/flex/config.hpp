#pragma once
// The run description of `flex`: what the input file and the command line say,
// validated before anything is computed or written.
//
// Input keys (TOML; every other key is refused):
//   [model]       t, tp, U, and exactly one of n (total density, 0 < n < 2) or mu
//   [grid]        L, N (allowed FFT sizes), and exactly one of T or beta,
//                 unless [sweep] T is given (it overrides both)
//   [solver]      tol, max_iter, mixing (weight of the new Sigma), mixing_kind
//                 ("anderson" | "linear"), anderson_depth, threads
//   [eliashberg]  enabled, channels (names of numcore::eliashberg), tol, max_iter
//   [sweep]       T = [ ... ]  distinct positive temperatures, run in the order given
//   [output]      file, checkpoint_every (0: only on a signal), pictures
//
// A bad input raises InputError, whose message is one line naming the file (or
// the --set option), the line and the key.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/eliashberg/eliashberg.hpp"
#include "numcore/flex/solver.hpp"

namespace flexapp {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunConfig {
    std::string input_name;            // as given on the command line
    std::string input_text;            // the file's bytes, stored with the results
    std::vector<std::string> overrides; // the --set options, in order

    numcore::flex::Parameters model;   // temperature: the first of `temperatures`
    std::vector<double> temperatures;  // one entry without [sweep]
    numcore::flex::Settings solver;

    bool eliashberg = false;
    std::vector<numcore::eliashberg::Channel> channels;
    numcore::eliashberg::Settings eliashberg_settings;

    std::string output_file = "flex.h5";
    int checkpoint_every = 10;
    bool pictures = true;

    // Where [grid] stands in the file, for messages about the sizes found later
    // (memory): "run.toml:5".
    std::string grid_origin;
};

// Reads `path`, applies the overrides ("section.key=value", the value read as
// TOML, or as a plain string when it is not valid TOML) and validates the result.
RunConfig read_config(const std::string& path, const std::vector<std::string>& overrides);

// The same from text already in memory (`name` stands for the file in messages).
RunConfig parse_config(const std::string& text, const std::string& name,
                       const std::vector<std::string>& overrides);

// Products of powers of 2, 3 and 5 from 2 to `largest`: the sizes the FFT engine transforms.
bool allowed_size(long long value, long long largest);

} // namespace flexapp
