// wtcheck: tabulates twice the real part of the broadened bare propagator.
// Takes no input; writes "testwt.dat" in the working directory.
// Exit status: 0 after a complete run, 2 when the table could not be written.

#include <cstdio>
#include <memory>

#include "apps/wtcheck/wtcheck.hpp"
#include "numcore/text/table_file.hpp"

int main()
{
    const numcore::Model model = numcore::make_model(numcore::wtcheck_parameters);
    const auto propagator_field = std::make_unique<numcore::FermionField>();

    wtcheck::fill_propagator(model, *propagator_field);

    const char* path = "testwt.dat";
    if (const auto failure = numcore::write_table_file(path, wtcheck::table_lines(model, *propagator_field))) {
        std::fprintf(stderr, "wtcheck: cannot write \"%s\": %s\n", path, failure->c_str());
        return 2;
    }
    return 0;
}
