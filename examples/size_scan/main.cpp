// size_scan: how one fluctuation-exchange step of the flexgreen model changes
// with the lattice side L and the number N of fermionic Matsubara frequencies.
//
//   size_scan [--sides L,...] [--counts N,...]      (size_scan --help)
//
// Prints, per (L, N), the propagator at k = (pi, pi/2) and i omega_0 after
// the step (and the bare one), and the largest static RPA spin susceptibility
// with its momentum. The direct bubble grows as L^4 N: the largest sizes take
// minutes. Exit status 0 after a complete scan (or --help), 2 for unusable
// arguments, 1 when memory runs out.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "numcore/model/model.hpp"
#include "scan.hpp"

namespace {

const char* const description =
    "One fluctuation-exchange step of flexgreen's model (eps(k) = 2t (cos kx + cos ky) + 5 - 1, t = 2, U = 2,\n"
    "beta = 1, no test shift) on an L x L lattice with N fermionic frequencies, for every pair (L, N) given.\n"
    "Per pair one line: L, N, G(k, i omega_0) after the step and the bare G0 at k = (pi, pi/2), the largest\n"
    "static spin susceptibility Re chi_s(q, 0) over the zone, the q / pi where it is largest, and the seconds\n"
    "the step took. The step's cost grows as L^4 N: the default scan takes minutes.\n";

const char* const footer =
    "Sizes are powers of two: L from 4 (the smallest grid holding k = (pi, pi/2)) to 1024, N from 2 to 1024.\n"
    "Lists are comma-separated, and a repeated option adds to its list: --sides 4 --sides 8 is --sides 4,8.\n"
    "Exit status: 0 after a complete scan, 2 for unusable arguments, 1 when memory runs out.";

// Every list given to one option, in order, as one list of sizes.
std::vector<int> sizes_from(const std::vector<std::string>& lists, std::vector<int> defaults)
{
    if (lists.empty()) {
        return defaults;
    }
    std::vector<int> sizes;
    for (const std::string& list : lists) {
        const std::vector<int> parsed = size_scan::parse_sizes(list);
        sizes.insert(sizes.end(), parsed.begin(), parsed.end());
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{description, "size_scan"};
    app.footer(footer);
    std::vector<std::string> side_lists, count_lists;
    // One value per occurrence (a missing one is an error, not the next
    // option), every occurrence kept.
    const auto add_list = [&app](const char* name, std::vector<std::string>& lists, const char* what) {
        app.add_option(name, lists, what)
            ->type_name("LIST")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    add_list("--sides", side_lists, "lattice sides L (default 8,16,32,64)");
    add_list("--counts", count_lists, "fermionic frequency counts N (default 16,64,256)");

    std::vector<int> sides, counts;
    try {
        app.parse(argc, argv);
        sides = sizes_from(side_lists, {8, 16, 32, 64});
        counts = sizes_from(count_lists, {16, 64, 256});
        for (const int side : sides) {
            for (const int n : counts) {
                numcore::make_extents(side, n); // refuse every bad size before the first step
                if (side < size_scan::smallest_scan_side) {
                    throw std::invalid_argument("lattice side " + std::to_string(side) +
                                                " is below 4, the smallest grid holding k = (pi, pi/2)");
                }
            }
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "size_scan: %s (size_scan --help lists the options)\n", e.what());
        return 2;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "size_scan: %s (size_scan --help lists the options)\n", e.what());
        return 2;
    }

    try {
        std::cout << size_scan::header_line() << std::endl;
        for (const int side : sides) {
            for (const int n : counts) {
                std::cout << size_scan::result_line(size_scan::scan_point(numcore::flexgreen_parameters, side, n))
                          << std::endl;
            }
        }
    } catch (const std::bad_alloc&) {
        std::fputs("Allocation Failure!\n", stderr);
        return 1;
    }
    return 0;
}
