// flexgreen: one fluctuation-exchange step for the 8 x 8 lattice model.
// Takes no input; writes "Green.dat" and "Green0.dat" in the working directory.
// Exit status: 0 after a complete run, 1 when memory runs out, 2 when a table
// could not be written (the other table is still written).

#include <cstdio>
#include <new>

#include "apps/flexgreen/flexgreen.hpp"

namespace {

int run()
{
    const numcore::Model model = numcore::make_model(numcore::flexgreen_parameters);
    // Static storage: the 210 KiB of fields exist, zeroed, before the run starts.
    static flexgreen::Fields fields;

    flexgreen::run_pipeline(model, fields);

    int status = 0;
    const auto write = [&](const char* path, const std::string& header,
                           const numcore::FermionField& field) {
        if (const auto failure = flexgreen::write_green_table(model, path, header, field)) {
            std::fprintf(stderr, "flexgreen: cannot write \"%s\": %s\n", path, failure->c_str());
            status = 2;
        }
    };
    write("Green.dat", flexgreen::green_header, fields.green_field);
    write("Green0.dat", flexgreen::green0_header, fields.green0_field);
    return status;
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
