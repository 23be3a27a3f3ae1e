// wtcheck: tabulates twice the real part of the broadened bare propagator.
// Takes no input; writes "testwt.dat" in the working directory.
// Exit status: 0 after a complete run, 1 when memory runs out, 2 when the
// table could not be written.

#include <cstdio>
#include <new>

#include "apps/wtcheck/wtcheck.hpp"

namespace {

int run()
{
    const numcore::Model model = numcore::make_model(numcore::wtcheck_parameters);
    static numcore::FermionField propagator_field; // zeroed static storage

    wtcheck::fill_propagator(model, propagator_field);

    const char* path = "testwt.dat";
    if (const auto failure = wtcheck::write_table(model, propagator_field, path)) {
        std::fprintf(stderr, "wtcheck: cannot write \"%s\": %s\n", path, failure->c_str());
        return 2;
    }
    return 0;
}

} // namespace

int main()
{
    // Running out of memory ends the run like a failed array allocation does.
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fputs("Allocation Failure!\n", stderr);
        return 1;
    }
}
